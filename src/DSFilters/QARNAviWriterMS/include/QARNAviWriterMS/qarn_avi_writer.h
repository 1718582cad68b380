// For client programs: the class ids of the AVI writer filter and its About page, and the
// interfaces the filter offers beyond the DirectShow ones. Create the filter with
// CoCreateInstance(CLSID_QARNAviWriterMS, ...) and name the file through IFileSinkFilter2.
#pragma once

#include <QARNAviWriterMS/IQARNFilterAbout.h>
#include <QARNAviWriterMS/IQARNWriterErrorInfo.h>
#include <QARNAviWriterMS/IQARNWriterFileControl.h>
#include <QARNAviWriterMS/IQARNXMLSettings.h>
#include <platform/unknwn.h>

// The filter "QARN Avi Writer": {3EB46408-6856-4273-B7FA-84D9B7A2ABCA}
QARN_DEFINE_GUID(CLSID_QARNAviWriterMS, 0x3EB46408, 0x6856, 0x4273, 0xB7, 0xFA, 0x84, 0xD9, 0xB7, 0xA2, 0xAB,
                 0xCA);

// Its About property page "QARN Avi Writer Property Page": {817DBF73-203E-4C54-8E10-1418BDA6F81D}
QARN_DEFINE_GUID(CLSID_QARNAviWriterMSPropertyPage, 0x817DBF73, 0x203E, 0x4C54, 0x8E, 0x10, 0x14, 0x18, 0xBD,
                 0xA6, 0xF8, 0x1D);

// Answered with the filter object itself, for components in the same process:
// {C334E941-3AF6-43ED-8112-13DA5FB4ABC4}
QARN_DEFINE_GUID(IID_QARNAviWriterMSObject, 0xC334E941, 0x3AF6, 0x43ED, 0x81, 0x12, 0x13, 0xDA, 0x5F, 0xB4,
                 0xAB, 0xC4);

// Registry names and values of the module.
#define QARN_AVI_WRITER_NAME "QARN Avi Writer"
#define QARN_AVI_WRITER_PAGE_NAME "QARN Avi Writer Property Page"
#define QARN_AVI_WRITER_MERIT 0x00200000u
