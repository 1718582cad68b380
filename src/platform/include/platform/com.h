// COM and OLE automation: class objects, streams, persistence, monikers and the running object
// table, property pages, task memory, BSTRs and GUID text forms.
// On Windows this is the SDK; elsewhere our own declarations of the same names, in the documented
// method order (the vtable layout is the interface).
#pragma once

#include <platform/unknwn.h>
#include <platform/wintypes.h>

#if defined(_WIN32)
#include <objbase.h>
#include <ocidl.h>
#include <olectl.h>
#include <ole2.h>
#include <oleauto.h>
#else

// ---- Constants -----------------------------------------------------------------------------

// CoInitializeEx apartment and option flags.
enum tagCOINIT {
    // This value is 0, so it cannot be tested with a bitwise AND: a flags word asks for the
    // multithreaded model when COINIT_APARTMENTTHREADED (0x2) is absent from it.
    COINIT_MULTITHREADED = 0x0,
    COINIT_APARTMENTTHREADED = 0x2,
    COINIT_DISABLE_OLE1DDE = 0x4,
    COINIT_SPEED_OVER_MEMORY = 0x8,
};
typedef enum tagCOINIT COINIT;

// Class contexts.
enum tagCLSCTX {
    CLSCTX_INPROC_SERVER = 0x1,
    CLSCTX_INPROC_HANDLER = 0x2,
    CLSCTX_LOCAL_SERVER = 0x4,
    CLSCTX_INPROC_SERVER16 = 0x8,
    CLSCTX_REMOTE_SERVER = 0x10,
    CLSCTX_INPROC_HANDLER16 = 0x20,
    CLSCTX_NO_CODE_DOWNLOAD = 0x400,
    CLSCTX_NO_CUSTOM_MARSHAL = 0x1000,
    CLSCTX_ENABLE_CODE_DOWNLOAD = 0x2000,
    CLSCTX_NO_FAILURE_LOG = 0x4000,
    CLSCTX_DISABLE_AAA = 0x8000,
    CLSCTX_ENABLE_AAA = 0x10000,
    CLSCTX_FROM_DEFAULT_CONTEXT = 0x20000,
};
typedef enum tagCLSCTX CLSCTX;
// In-process server or handler: 0x1 | 0x2 = 0x3.
#define CLSCTX_INPROC (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)
// Servers only, 0x1 | 0x4 | 0x10 = 0x15; the handler bit 0x2 is left out, which is the one
// difference from CLSCTX_ALL.
#define CLSCTX_SERVER (CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)
// 0x1 | 0x2 | 0x4 | 0x10 = 0x17. Despite the name, the 16-bit contexts and the option bits from
// 0x400 upwards are not part of it, so options have to be ORed in separately.
#define CLSCTX_ALL (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)

// Stream seek origins.
enum tagSTREAM_SEEK {
    STREAM_SEEK_SET = 0,
    STREAM_SEEK_CUR = 1,
    STREAM_SEEK_END = 2,
};
typedef enum tagSTREAM_SEEK STREAM_SEEK;

// IStream::Stat flags.
enum tagSTATFLAG {
    // With the default flag Stat also returns the element's name as task memory that the caller
    // has to free; STATFLAG_NONAME leaves the name out, and with it that duty.
    STATFLAG_DEFAULT = 0,
    STATFLAG_NONAME = 1,
    STATFLAG_NOOPEN = 2,
};
typedef enum tagSTATFLAG STATFLAG;

// Storage element types (STATSTG::type).
enum tagSTGTY {
    STGTY_STORAGE = 1,
    STGTY_STREAM = 2,
    STGTY_LOCKBYTES = 3,
    STGTY_PROPERTY = 4,
};
typedef enum tagSTGTY STGTY;

// Commit flags.
enum tagSTGC {
    STGC_DEFAULT = 0,
    STGC_OVERWRITE = 1,
    STGC_ONLYIFCURRENT = 2,
    STGC_DANGEROUSLYCOMMITMERELYTODISKCACHE = 4,
    STGC_CONSOLIDATE = 8,
};
typedef enum tagSTGC STGC;

// Region lock types.
enum tagLOCKTYPE {
    // These are separate bits because STATSTG::grfLocksSupported reports a mask of them, while
    // LockRegion and UnlockRegion take the type of one lock.
    LOCK_WRITE = 1,
    LOCK_EXCLUSIVE = 2,
    LOCK_ONLYONCE = 4,
};
typedef enum tagLOCKTYPE LOCKTYPE;

// Storage access modes.
#define STGM_DIRECT 0x00000000L
#define STGM_TRANSACTED 0x00010000L
#define STGM_SIMPLE 0x08000000L
// The access mode is a small number in the low bits, not a set of flags: read is 0, write 1,
// read-write 2. Testing for STGM_READ with a bitwise AND never matches, and STGM_WRITE |
// STGM_READWRITE gives 3, which is none of the three modes.
#define STGM_READ 0x00000000L
#define STGM_WRITE 0x00000001L
#define STGM_READWRITE 0x00000002L
// The sharing modes are also numbers, stored in bits 4 to 6, so mask with 0x70 and compare the
// whole field. A test for the exclusive bit 0x10 alone would also match STGM_SHARE_DENY_READ,
// because 0x30 contains 0x10.
#define STGM_SHARE_DENY_NONE 0x00000040L
#define STGM_SHARE_DENY_READ 0x00000030L
#define STGM_SHARE_DENY_WRITE 0x00000020L
#define STGM_SHARE_EXCLUSIVE 0x00000010L
#define STGM_PRIORITY 0x00040000L
#define STGM_DELETEONRELEASE 0x04000000L
#define STGM_NOSCRATCH 0x00100000L
#define STGM_CREATE 0x00001000L
#define STGM_CONVERT 0x00020000L
// Zero, like STGM_DIRECT and STGM_READ: failing on an existing element is simply what a mode
// without STGM_CREATE or STGM_CONVERT asks for.
#define STGM_FAILIFTHERE 0x00000000L
#define STGM_NOSNAPSHOT 0x00200000L
#define STGM_DIRECT_SWMR 0x00400000L

// Running object table registration flags.
#define ROTFLAGS_REGISTRATIONKEEPSALIVE 0x1
#define ROTFLAGS_ALLOWANYCLIENT 0x2

// System moniker kinds (IMoniker::IsSystemMoniker).
enum tagMKSYS {
    MKSYS_NONE = 0,
    MKSYS_GENERICCOMPOSITE = 1,
    MKSYS_FILEMONIKER = 2,
    MKSYS_ANTIMONIKER = 3,
    MKSYS_ITEMMONIKER = 4,
    MKSYS_POINTERMONIKER = 5,
    // The numbering goes from 5 straight to 7, so these values do not form a dense index.
    MKSYS_CLASSMONIKER = 7,
    MKSYS_OBJREFMONIKER = 8,
    MKSYS_SESSIONMONIKER = 9,
    MKSYS_LUAMONIKER = 10,
};
typedef enum tagMKSYS MKSYS;

// IMoniker::Reduce depths.
enum tagMKREDUCE {
    // The depths are numbers in the high word and run backwards: ONE is 0x30000, TOUSER 0x20000,
    // THROUGHUSER 0x10000 and ALL 0. Compare whole values, since ONE contains the bits of both
    // TOUSER and THROUGHUSER.
    MKRREDUCE_ONE = 3 << 16,
    MKRREDUCE_TOUSER = 2 << 16,
    MKRREDUCE_THROUGHUSER = 1 << 16,
    MKRREDUCE_ALL = 0,
};
// The tag has one R after MK and the typedef and its values have two; both spellings are the
// SDK's, so code written against it relies on them.
typedef enum tagMKREDUCE MKRREDUCE;

// Property page status notifications (IPropertyPageSite::OnStatusChange).
enum tagPROPPAGESTATUS {
    PROPPAGESTATUS_DIRTY = 0x1,
    PROPPAGESTATUS_VALIDATE = 0x2,
    PROPPAGESTATUS_CLEAN = 0x4,
};
typedef enum tagPROPPAGESTATUS PROPPAGESTATUS;

// VarBstrCmp results and flags.
#define VARCMP_LT 0
// VarBstrCmp returns these as an HRESULT, and all four count as success. Equality is 1, the same
// number as S_FALSE, while S_OK (0) means less than, so a comparison has to test against VARCMP_EQ
// and never against S_OK.
#define VARCMP_EQ 1
#define VARCMP_GT 2
#define VARCMP_NULL 3
#ifndef NORM_IGNORECASE
#define NORM_IGNORECASE 0x00000001
#endif
#ifndef LOCALE_USER_DEFAULT
// An LCID holds the primary language in its low 10 bits and the sublanguage above them. The user
// default is language 0 with sublanguage 1 (1 << 10 = 0x0400), and the system default is
// sublanguage 2 (2 << 10 = 0x0800).
#define LOCALE_USER_DEFAULT ((LCID)0x0400)
#endif
#ifndef LOCALE_SYSTEM_DEFAULT
#define LOCALE_SYSTEM_DEFAULT ((LCID)0x0800)
#endif
#ifndef LOCALE_INVARIANT
#define LOCALE_INVARIANT ((LCID)0x007F)
#endif

// Result codes of this area that the base headers do not carry.
#ifndef MK_S_MONIKERALREADYREGISTERED
#define MK_S_MONIKERALREADYREGISTERED ((HRESULT)0x000401E7L)
#endif
#ifndef MK_E_NOTBINDABLE
// The top bit makes this a failure, whereas MK_S_MONIKERALREADYREGISTERED above lacks it and
// passes SUCCEEDED: a second registration under an equal moniker is still made and still has to be
// revoked.
#define MK_E_NOTBINDABLE ((HRESULT)0x800401E8L)
#endif
#ifndef CO_E_OBJNOTREG
#define CO_E_OBJNOTREG ((HRESULT)0x800401FBL)
#endif
#ifndef CO_E_APPNOTFOUND
#define CO_E_APPNOTFOUND ((HRESULT)0x800401F5L)
#endif
#ifndef CO_E_CLASS_CREATE_FAILED
#define CO_E_CLASS_CREATE_FAILED ((HRESULT)0x80080001L)
#endif
#ifndef CO_S_NOTALLINTERFACES
// A success code, so SUCCEEDED alone does not show that every requested interface was obtained;
// the result of each one has to be looked at.
#define CO_S_NOTALLINTERFACES ((HRESULT)0x00080012L)
#endif
#ifndef RPC_E_TOO_LATE
#define RPC_E_TOO_LATE ((HRESULT)0x80010119L)
#endif
#ifndef DISP_E_OVERFLOW
#define DISP_E_OVERFLOW ((HRESULT)0x8002000AL)
#endif
#ifndef STG_E_SEEKERROR
#define STG_E_SEEKERROR ((HRESULT)0x80030019L)
#endif

// ---- Structures ----------------------------------------------------------------------------

typedef struct tagSTATSTG {
    // Allocated as task memory by Stat and freed by the caller with CoTaskMemFree; not filled in
    // when STATFLAG_NONAME was passed.
    LPOLESTR pwcsName;
    DWORD type;
    ULARGE_INTEGER cbSize;
    FILETIME mtime;
    FILETIME ctime;
    FILETIME atime;
    DWORD grfMode;
    DWORD grfLocksSupported;
    CLSID clsid;
    DWORD grfStateBits;
    DWORD reserved;
} STATSTG;

// The caller sets cbStruct to the size of its own structure before passing it to GetBindOptions or
// SetBindOptions, because that size tells the bind context how many fields it may touch.
typedef struct tagBIND_OPTS {
    DWORD cbStruct;
    DWORD grfFlags;
    DWORD grfMode;
    DWORD dwTickCountDeadline;
} BIND_OPTS, *LPBIND_OPTS;

// Counted array of GUIDs; pElems is task memory the receiver frees with CoTaskMemFree.
typedef struct tagCAUUID {
    ULONG cElems;
    GUID* pElems;
} CAUUID, *LPCAUUID;

// The page fills this in from GetPageInfo. The strings are task memory that the receiving frame
// frees, so a page must hand out fresh copies and not pointers to its own literals.
typedef struct tagPROPPAGEINFO {
    ULONG cb;
    LPOLESTR pszTitle;
    SIZE size;
    LPOLESTR pszDocString;
    LPOLESTR pszHelpFile;
    DWORD dwHelpContext;
} PROPPAGEINFO, *LPPROPPAGEINFO;

// Left as an incomplete type: CoGetClassObject only needs a pointer to it, and code using this
// header can pass null but cannot build one.
typedef struct _COSERVERINFO COSERVERINFO;

// ---- Interface identifiers -----------------------------------------------------------------

inline constexpr IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// Being inline constexpr, each identifier is a single object shared by all translation units, so
// no source file has to define it and no GUID library has to be linked.
inline constexpr IID IID_ISequentialStream = {0x0C733A30, 0x2A1C, 0x11CE, {0xAD, 0xE5, 0x00, 0xAA, 0x00, 0x44, 0x77, 0x3D}};
inline constexpr IID IID_IStream = {0x0000000C, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IBindCtx = {0x0000000E, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IMoniker = {0x0000000F, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IRunningObjectTable = {0x00000010, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IEnumUnknown = {0x00000100, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IEnumString = {0x00000101, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IEnumMoniker = {0x00000102, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IPersistStream = {0x00000109, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IPersist = {0x0000010C, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_ISpecifyPropertyPages = {0xB196B28B, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IID_IPropertyPageSite = {0xB196B28C, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IID_IPropertyPage = {0xB196B28D, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};

// ---- Interfaces ----------------------------------------------------------------------------

struct IStream;
// The declarations are needed up front because the interfaces refer to each other in a circle:
// IBindCtx hands out an IRunningObjectTable, whose methods take an IMoniker, whose methods take an
// IBindCtx.
struct IMoniker;
struct IBindCtx;
struct IEnumMoniker;
struct IEnumString;
struct IRunningObjectTable;
struct IPropertyPageSite;

struct IClassFactory : public IUnknown {
    // With a non-null pUnkOuter the new object becomes part of an aggregate, and riid must then be
    // IID_IUnknown so that the outer object receives the inner, non-delegating IUnknown.
    STDMETHOD(CreateInstance)(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) PURE;
    // Locks are counted, so each call with TRUE needs one with FALSE before the server may be
    // unloaded.
    STDMETHOD(LockServer)(BOOL fLock) PURE;
};
typedef IClassFactory* LPCLASSFACTORY;

struct ISequentialStream : public IUnknown {
    // A short read at the end of the stream is not a failure and may come back as S_OK or S_FALSE,
    // so callers that need exactly cb bytes have to compare *pcbRead with cb.
    STDMETHOD(Read)(void* pv, ULONG cb, ULONG* pcbRead) PURE;
    STDMETHOD(Write)(const void* pv, ULONG cb, ULONG* pcbWritten) PURE;
};

struct IStream : public ISequentialStream {
    // dlibMove is signed for the current and end origins, so moving backwards takes a negative
    // value. A move of 0 from STREAM_SEEK_CUR changes nothing and reports the current position.
    STDMETHOD(Seek)(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) PURE;
    STDMETHOD(SetSize)(ULARGE_INTEGER libNewSize) PURE;
    // Copies from this stream to pstm, starting at the current position of each and moving both
    // forward.
    STDMETHOD(CopyTo)(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) PURE;
    STDMETHOD(Commit)(DWORD grfCommitFlags) PURE;
    STDMETHOD(Revert)() PURE;
    STDMETHOD(LockRegion)(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) PURE;
    STDMETHOD(UnlockRegion)(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) PURE;
    STDMETHOD(Stat)(STATSTG* pstatstg, DWORD grfStatFlag) PURE;
    // The clone sees the same bytes but has its own seek position, which starts where this
    // stream's position is now.
    STDMETHOD(Clone)(IStream** ppstm) PURE;
};
typedef IStream* LPSTREAM;

struct IPersist : public IUnknown {
    STDMETHOD(GetClassID)(CLSID* pClassID) PURE;
};
typedef IPersist* LPPERSIST;

struct IPersistStream : public IPersist {
    // Answers S_OK for changed and S_FALSE for unchanged; both are success codes, so compare with
    // S_OK rather than using SUCCEEDED.
    STDMETHOD(IsDirty)() PURE;
    STDMETHOD(Load)(IStream* pStm) PURE;
    // Save writes only the object's own data. The class identifier is written by the caller
    // beforehand, and read back by the caller before Load, so neither method should handle it.
    STDMETHOD(Save)(IStream* pStm, BOOL fClearDirty) PURE;
    STDMETHOD(GetSizeMax)(ULARGE_INTEGER* pcbSize) PURE;
};
typedef IPersistStream* LPPERSISTSTREAM;

struct IEnumUnknown : public IUnknown {
    // Returns S_OK only when all celt elements were delivered and S_FALSE when fewer were, in
    // which case the first *pceltFetched entries are still valid. Each delivered pointer carries a
    // reference that the caller releases.
    STDMETHOD(Next)(ULONG celt, IUnknown** rgelt, ULONG* pceltFetched) PURE;
    STDMETHOD(Skip)(ULONG celt) PURE;
    STDMETHOD(Reset)() PURE;
    STDMETHOD(Clone)(IEnumUnknown** ppenum) PURE;
};
typedef IEnumUnknown* LPENUMUNKNOWN;

struct IEnumString : public IUnknown {
    // Follows the same counting rule as IEnumUnknown::Next, but each delivered string is task
    // memory to be freed with CoTaskMemFree.
    STDMETHOD(Next)(ULONG celt, LPOLESTR* rgelt, ULONG* pceltFetched) PURE;
    STDMETHOD(Skip)(ULONG celt) PURE;
    STDMETHOD(Reset)() PURE;
    STDMETHOD(Clone)(IEnumString** ppenum) PURE;
};
typedef IEnumString* LPENUMSTRING;

struct IEnumMoniker : public IUnknown {
    STDMETHOD(Next)(ULONG celt, IMoniker** rgelt, ULONG* pceltFetched) PURE;
    STDMETHOD(Skip)(ULONG celt) PURE;
    STDMETHOD(Reset)() PURE;
    STDMETHOD(Clone)(IEnumMoniker** ppenum) PURE;
};
typedef IEnumMoniker* LPENUMMONIKER;

struct IBindCtx : public IUnknown {
    STDMETHOD(RegisterObjectBound)(IUnknown* punk) PURE;
    STDMETHOD(RevokeObjectBound)(IUnknown* punk) PURE;
    STDMETHOD(ReleaseBoundObjects)() PURE;
    STDMETHOD(SetBindOptions)(BIND_OPTS* pbindopts) PURE;
    STDMETHOD(GetBindOptions)(BIND_OPTS* pbindopts) PURE;
    STDMETHOD(GetRunningObjectTable)(IRunningObjectTable** pprot) PURE;
    STDMETHOD(RegisterObjectParam)(LPOLESTR pszKey, IUnknown* punk) PURE;
    STDMETHOD(GetObjectParam)(LPOLESTR pszKey, IUnknown** ppunk) PURE;
    STDMETHOD(EnumObjectParam)(IEnumString** ppenum) PURE;
    STDMETHOD(RevokeObjectParam)(LPOLESTR pszKey) PURE;
};
typedef IBindCtx* LPBC;
typedef IBindCtx* LPBINDCTX;

// Deriving from IPersistStream puts 3 + 1 + 4 = 8 inherited slots before BindToObject, so a
// moniker has to implement the persistence methods as well.
struct IMoniker : public IPersistStream {
    STDMETHOD(BindToObject)(IBindCtx* pbc, IMoniker* pmkToLeft, REFIID riidResult, void** ppvResult) PURE;
    STDMETHOD(BindToStorage)(IBindCtx* pbc, IMoniker* pmkToLeft, REFIID riid, void** ppvObj) PURE;
    STDMETHOD(Reduce)(IBindCtx* pbc, DWORD dwReduceHowFar, IMoniker** ppmkToLeft, IMoniker** ppmkReduced) PURE;
    STDMETHOD(ComposeWith)(IMoniker* pmkRight, BOOL fOnlyIfNotGeneric, IMoniker** ppmkComposite) PURE;
    STDMETHOD(Enum)(BOOL fForward, IEnumMoniker** ppenumMoniker) PURE;
    STDMETHOD(IsEqual)(IMoniker* pmkOtherMoniker) PURE;
    // Monikers that IsEqual treats as equal must give the same hash, or a table keyed by it will
    // miss them.
    STDMETHOD(Hash)(DWORD* pdwHash) PURE;
    STDMETHOD(IsRunning)(IBindCtx* pbc, IMoniker* pmkToLeft, IMoniker* pmkNewlyRunning) PURE;
    STDMETHOD(GetTimeOfLastChange)(IBindCtx* pbc, IMoniker* pmkToLeft, FILETIME* pFileTime) PURE;
    STDMETHOD(Inverse)(IMoniker** ppmk) PURE;
    STDMETHOD(CommonPrefixWith)(IMoniker* pmkOther, IMoniker** ppmkPrefix) PURE;
    STDMETHOD(RelativePathTo)(IMoniker* pmkOther, IMoniker** ppmkRelPath) PURE;
    STDMETHOD(GetDisplayName)(IBindCtx* pbc, IMoniker* pmkToLeft, LPOLESTR* ppszDisplayName) PURE;
    STDMETHOD(ParseDisplayName)(IBindCtx* pbc, IMoniker* pmkToLeft, LPOLESTR pszDisplayName, ULONG* pchEaten,
                                IMoniker** ppmkOut) PURE;
    STDMETHOD(IsSystemMoniker)(DWORD* pdwMksys) PURE;
};
typedef IMoniker* LPMONIKER;

struct IRunningObjectTable : public IUnknown {
    // The value stored in *pdwRegister is the only key that Revoke and NoteChangeTime accept, so
    // the registering code has to keep it for as long as the entry lives.
    STDMETHOD(Register)(DWORD grfFlags, IUnknown* punkObject, IMoniker* pmkObjectName, DWORD* pdwRegister) PURE;
    STDMETHOD(Revoke)(DWORD dwRegister) PURE;
    STDMETHOD(IsRunning)(IMoniker* pmkObjectName) PURE;
    STDMETHOD(GetObject)(IMoniker* pmkObjectName, IUnknown** ppunkObject) PURE;
    STDMETHOD(NoteChangeTime)(DWORD dwRegister, FILETIME* pfiletime) PURE;
    STDMETHOD(GetTimeOfLastChange)(IMoniker* pmkObjectName, FILETIME* pfiletime) PURE;
    STDMETHOD(EnumRunning)(IEnumMoniker** ppenumMoniker) PURE;
};
typedef IRunningObjectTable* LPRUNNINGOBJECTTABLE;

struct IPropertyPage : public IUnknown {
    // Called with a site before the page is activated and with null at the end. The page and its
    // site may hold references to each other, and the null call is what breaks that circle.
    STDMETHOD(SetPageSite)(IPropertyPageSite* pPageSite) PURE;
    STDMETHOD(Activate)(HWND hWndParent, LPCRECT pRect, BOOL bModal) PURE;
    STDMETHOD(Deactivate)() PURE;
    STDMETHOD(GetPageInfo)(PROPPAGEINFO* pPageInfo) PURE;
    // A count of 0 tells the page to release the objects it holds; without that call they would
    // stay alive as long as the page does.
    STDMETHOD(SetObjects)(ULONG cObjects, IUnknown** ppUnk) PURE;
    STDMETHOD(Show)(UINT nCmdShow) PURE;
    STDMETHOD(Move)(LPCRECT pRect) PURE;
    STDMETHOD(IsPageDirty)() PURE;
    STDMETHOD(Apply)() PURE;
    STDMETHOD(Help)(LPCOLESTR pszHelpDir) PURE;
    STDMETHOD(TranslateAccelerator)(MSG* pMsg) PURE;
};
typedef IPropertyPage* LPPROPERTYPAGE;

struct IPropertyPageSite : public IUnknown {
    STDMETHOD(OnStatusChange)(DWORD dwFlags) PURE;
    STDMETHOD(GetLocaleID)(LCID* pLocaleID) PURE;
    STDMETHOD(GetPageContainer)(IUnknown** ppUnk) PURE;
    STDMETHOD(TranslateAccelerator)(MSG* pMsg) PURE;
};
typedef IPropertyPageSite* LPPROPERTYPAGESITE;

struct ISpecifyPropertyPages : public IUnknown {
    STDMETHOD(GetPages)(CAUUID* pPages) PURE;
};
typedef ISpecifyPropertyPages* LPSPECIFYPROPERTYPAGES;

// ---- Functions -----------------------------------------------------------------------------

extern "C" {

// Apartments: per thread, counted; every successful call (S_OK or S_FALSE) needs a CoUninitialize.
HRESULT WINAPI CoInitialize(LPVOID pvReserved);
// A thread that already has the other apartment model gets RPC_E_CHANGED_MODE. That is a failure,
// so it must not be matched by a CoUninitialize, which would undo someone else's call.
HRESULT WINAPI CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
void WINAPI CoUninitialize();

// Activation: built-in classes first, then InprocServer32 modules registered under
// HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32.
HRESULT WINAPI CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid,
                                LPVOID* ppv);
HRESULT WINAPI CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, COSERVERINFO* pServerInfo, REFIID riid,
                                LPVOID* ppv);
void WINAPI CoFreeUnusedLibraries();

// Task memory (one allocator per process).
LPVOID WINAPI CoTaskMemAlloc(SIZE_T cb);
// On failure the result is null and the old block is still valid, so assigning the result straight
// over the only pointer would leak it.
LPVOID WINAPI CoTaskMemRealloc(LPVOID pv, SIZE_T cb);
void WINAPI CoTaskMemFree(LPVOID pv);

// GUID text forms: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
HRESULT WINAPI StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz);
HRESULT WINAPI StringFromIID(REFIID rclsid, LPOLESTR* lplpsz);
// Returns the number of characters including the terminating NUL, or 0 when the buffer is too
// small. The text is 2 braces + 32 digits + 4 hyphens = 38 characters, so cchMax has to be at
// least 39.
int WINAPI StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax);
HRESULT WINAPI CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid);
HRESULT WINAPI IIDFromString(LPCOLESTR lpsz, LPIID lpiid);

// Streams and monikers.
HRESULT WINAPI CreateStreamOnHGlobal(HGLOBAL hGlobal, BOOL fDeleteOnRelease, LPSTREAM* ppstm);
HRESULT WINAPI GetRunningObjectTable(DWORD reserved, LPRUNNINGOBJECTTABLE* pprot);
HRESULT WINAPI CreateItemMoniker(LPCOLESTR lpszDelim, LPCOLESTR lpszItem, LPMONIKER* ppmk);

// BSTRs: a DWORD byte count precedes the characters; the text is followed by a NUL character.
BSTR WINAPI SysAllocString(const OLECHAR* psz);
// The length is given, so the text may contain NUL characters, and a null strIn reserves ui
// characters for the caller to fill.
BSTR WINAPI SysAllocStringLen(const OLECHAR* strIn, UINT ui);
// Here len counts bytes and they are stored without conversion; the LPCSTR parameter does not mean
// that narrow text gets widened.
BSTR WINAPI SysAllocStringByteLen(LPCSTR psz, UINT len);
void WINAPI SysFreeString(BSTR bstrString);
// Returns TRUE or FALSE, not an HRESULT: 0 is the failure here, so SUCCEEDED would accept it.
INT WINAPI SysReAllocString(BSTR* pbstr, const OLECHAR* psz);
INT WINAPI SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len);
// Counts characters from the stored byte count and so includes embedded NULs; SysStringByteLen
// gives the same length in bytes. A null BSTR counts as empty and gives 0.
UINT WINAPI SysStringLen(BSTR pbstr);
UINT WINAPI SysStringByteLen(BSTR bstr);
HRESULT WINAPI VarBstrCmp(BSTR bstrLeft, BSTR bstrRight, LCID lcid, ULONG dwFlags);

// What an in-process server module exports.
HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv);
// S_OK means the module may be unloaded and S_FALSE that objects or locks still need it; both are
// success codes.
HRESULT STDAPICALLTYPE DllCanUnloadNow();
HRESULT STDAPICALLTYPE DllRegisterServer();
HRESULT STDAPICALLTYPE DllUnregisterServer();

}  // extern "C"

#endif  // _WIN32
