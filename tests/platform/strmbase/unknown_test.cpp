// Reference counting and the aggregation rules of CUnknown and the class factory.
#include <gtest/gtest.h>
#include <platform/comptr.h>
#include <strmbase/strmbase.h>

#include "StrmbaseTestSupport.h"

namespace {

using strmbase_test::CountingUnknown;

// The interface id and the class id differ only in the last digit of their first field. They have
// to stay distinct: one test passes the interface id where a class id belongs and expects no class
// to be found.
QARN_DEFINE_GUID(IID_ITestValue, 0x5a3c1d20, 0x8f61, 0x4c2e, 0x9b, 0x1a, 0x33, 0x71, 0x0e, 0x52, 0xc4, 0x90);
QARN_DEFINE_GUID(CLSID_TestValue, 0x5a3c1d21, 0x8f61, 0x4c2e, 0x9b, 0x1a, 0x33, 0x71, 0x0e, 0x52, 0xc4, 0x90);

struct ITestValue : public IUnknown {
    STDMETHOD_(int, Value)() PURE;
};

// Its IUnknown methods come through ITestValue and forward to the owner, which is the object
// itself when there is no outer. The non-delegating set from CUnknown works on the object's own
// count. The tests below tell the two sets apart by watching which count moves.
class CTestValue final : public CUnknown, public ITestValue {
public:
    // destroyed may be null. Otherwise it must outlive the object, because the destructor writes
    // through it.
    CTestValue(LPUNKNOWN outer, bool* destroyed)
        : CUnknown(WSTR("CTestValue"), outer), m_destroyed(destroyed) {}
    ~CTestValue() override {
        if (m_destroyed) *m_destroyed = true;
    }

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        // The object's own interface is matched first and everything else, IUnknown included, is
        // left to the base. The reference is taken through the ITestValue pointer, so on an
        // aggregated object it lands on the outer.
        if (IsEqualIID(riid, IID_ITestValue)) return GetInterface(static_cast<ITestValue*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    STDMETHODIMP_(int) Value() override { return 42; }

    // Reads the object's own count, which stays put while an aggregated object's interfaces are
    // counted on the outer.
    LONG Count() const { return m_cRef.load(); }

    // Hands back an object whose count is still zero, so the caller has to take the first
    // reference. phr is left untouched because nothing here can fail.
    static CUnknown* WINAPI Create(LPUNKNOWN outer, HRESULT* phr) { return new CTestValue(outer, nullptr); }

private:
    bool* m_destroyed;
};

TEST(CUnknownTest, StandaloneObjectIsItsOwnIdentityAndDiesOnLastRelease) {
    // Taken as a baseline because objects made elsewhere in the run may still be alive.
    const LONG before = CBaseObject::ObjectsActive();
    bool destroyed = false;
    auto* object = new CTestValue(nullptr, &destroyed);
    EXPECT_EQ(CBaseObject::ObjectsActive(), before + 1);

    qarn::com_ptr<IUnknown> identity;
    // A new object starts with a count of zero. This query brings it to 1 and the one for
    // ITestValue to 2, the number checked below.
    ASSERT_EQ(object->NonDelegatingQueryInterface(IID_IUnknown, identity.put_void()), S_OK);
    qarn::com_ptr<ITestValue> value;
    ASSERT_EQ(identity->QueryInterface(IID_ITestValue, value.put_void()), S_OK);
    EXPECT_EQ(value->Value(), 42);
    EXPECT_EQ(object->Count(), 2);

    // Every interface answers IUnknown with the same pointer.
    qarn::com_ptr<IUnknown> again;
    ASSERT_EQ(value->QueryInterface(IID_IUnknown, again.put_void()), S_OK);
    EXPECT_EQ(again.get(), identity.get());
    // Dropped here so that only value and identity still hold the object. With this third
    // reference left, the release of identity would not destroy it.
    again = nullptr;

    value = nullptr;
    EXPECT_FALSE(destroyed);
    identity = nullptr;
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(CBaseObject::ObjectsActive(), before);
}

TEST(CUnknownTest, QueryInterfaceRefusals) {
    // The smart pointer adds its own reference, taking the count from 0 to 1. A count of 1 at the
    // end shows that the refused queries took none.
    qarn::com_ptr<CTestValue> object(new CTestValue(nullptr, nullptr));
    // A non-null start value proves that the refused query clears the output pointer.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(object->QueryInterface(IID_IBaseFilter, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(object->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    EXPECT_EQ(object->Count(), 1);
}

TEST(CUnknownTest, AggregatedObjectDelegatesToItsOuter) {
    // The outer lives on the stack and starts at zero references, so the values checked below are
    // exactly the references taken on it through the inner object.
    CountingUnknown outer;
    bool destroyed = false;
    auto* inner = new CTestValue(&outer, &destroyed);

    // The outer holds the inner object's own unknown: it is not the outer.
    IUnknown* innerUnknown = nullptr;
    // The non-delegating call is needed here: plain QueryInterface on the inner object would be
    // forwarded to the outer and never give out the inner unknown.
    ASSERT_EQ(inner->NonDelegatingQueryInterface(IID_IUnknown, reinterpret_cast<void**>(&innerUnknown)),
              S_OK);
    EXPECT_NE(innerUnknown, static_cast<IUnknown*>(&outer));
    EXPECT_EQ(inner->Count(), 1);
    EXPECT_EQ(outer.refs.load(), 0u);

    // An interface got through the inner unknown counts on the outer and answers IUnknown with it.
    ITestValue* value = nullptr;
    ASSERT_EQ(innerUnknown->QueryInterface(IID_ITestValue, reinterpret_cast<void**>(&value)), S_OK);
    EXPECT_EQ(inner->Count(), 1);
    EXPECT_EQ(outer.refs.load(), 1u);
    value->AddRef();
    EXPECT_EQ(outer.refs.load(), 2u);
    value->Release();
    EXPECT_EQ(outer.refs.load(), 1u);

    IUnknown* identity = nullptr;
    // COM identity demands one IUnknown for the whole aggregate, so a client holding ITestValue
    // must see the outer and not the inner unknown.
    ASSERT_EQ(value->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    EXPECT_EQ(identity, static_cast<IUnknown*>(&outer));
    EXPECT_EQ(outer.refs.load(), 2u);
    identity->Release();
    value->Release();
    EXPECT_EQ(outer.refs.load(), 0u);
    EXPECT_FALSE(destroyed);

    // The outer ends the inner object through the inner unknown only.
    innerUnknown->Release();
    EXPECT_TRUE(destroyed);
}

// The two null entries are the optional initialisation routine and the filter registration data,
// neither of which this class needs.
const CFactoryTemplate kTemplates[] = {
    {WSTR("Test value"), &CLSID_TestValue, CTestValue::Create, nullptr, nullptr},
};

TEST(ClassFactoryTest, CreatesAndAppliesTheAggregationRule) {
    qarn::com_ptr<IClassFactory> factory;
    ASSERT_EQ(ModuleGetClassObject(kTemplates, 1, CLSID_TestValue, IID_IClassFactory, factory.put_void()),
              S_OK);

    qarn::com_ptr<ITestValue> value;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_ITestValue, value.put_void()), S_OK);
    EXPECT_EQ(value->Value(), 42);

    CountingUnknown outer;
    void* out = reinterpret_cast<void*>(1);
    // An aggregated object can only be asked for its own unknown.
    EXPECT_EQ(factory->CreateInstance(&outer, IID_ITestValue, &out), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(out, nullptr);

    // The baseline is not zero, since value still holds the object created above.
    const LONG before = CBaseObject::ObjectsActive();
    qarn::com_ptr<IUnknown> inner;
    ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, inner.put_void()), S_OK);
    EXPECT_NE(inner.get(), static_cast<IUnknown*>(&outer));
    qarn::com_ptr<ITestValue> aggregated;
    ASSERT_EQ(inner->QueryInterface(IID_ITestValue, aggregated.put_void()), S_OK);
    EXPECT_EQ(outer.refs.load(), 1u);  // counted on the outer
    EXPECT_EQ(aggregated->Value(), 42);
    // The aggregated interface goes first, while inner still keeps the object alive. Its release
    // counts on the outer and must not destroy anything.
    aggregated = nullptr;
    EXPECT_EQ(outer.refs.load(), 0u);
    EXPECT_EQ(CBaseObject::ObjectsActive(), before + 1);
    inner = nullptr;
    EXPECT_EQ(CBaseObject::ObjectsActive(), before);

    // A failed query leaves no object behind.
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, &out), E_NOINTERFACE);
    EXPECT_EQ(CBaseObject::ObjectsActive(), before);
}

TEST(ClassFactoryTest, ModuleClassObjectAndUnloading) {
    // Relies on earlier tests having released their objects and undone their locks, as the count
    // is shared by the whole module.
    EXPECT_EQ(ModuleCanUnloadNow(), S_OK) << "an earlier test left an object alive";
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(ModuleGetClassObject(kTemplates, 1, CLSID_TestValue, IID_ITestValue, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(ModuleGetClassObject(kTemplates, 1, IID_ITestValue, IID_IClassFactory, &out),
              CLASS_E_CLASSNOTAVAILABLE);

    qarn::com_ptr<IClassFactory> factory;
    ASSERT_EQ(ModuleGetClassObject(kTemplates, 1, CLSID_TestValue, IID_IUnknown, factory.put_void()), S_OK);
    EXPECT_EQ(ModuleCanUnloadNow(), S_FALSE);  // the class object itself counts
    qarn::com_ptr<IUnknown> object;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, object.put_void()), S_OK);
    ASSERT_EQ(factory->LockServer(TRUE), S_OK);
    // Both references go while the lock stays, so the S_FALSE that follows can only come from the
    // lock.
    factory = nullptr;
    object = nullptr;
    EXPECT_EQ(ModuleCanUnloadNow(), S_FALSE);  // locked
    ASSERT_EQ(ModuleGetClassObject(kTemplates, 1, CLSID_TestValue, IID_IClassFactory, factory.put_void()),
              S_OK);
    // The lock belongs to the module and not to one class object, which is why a newly obtained
    // factory can undo it.
    ASSERT_EQ(factory->LockServer(FALSE), S_OK);
    factory = nullptr;
    EXPECT_EQ(ModuleCanUnloadNow(), S_OK);
}

}  // namespace
