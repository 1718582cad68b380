// Creates the AVI muxer writer. The writer also answers IQARNWriterErrorInfo with the text of its
// last failure.
#pragma once

#include <muxer/IEMBaseMuxerWriter.h>

// E_POINTER when out is null or the object cannot be allocated; else S_OK and one reference.
HRESULT CreateQARNAviWriterMSFileWriter(IEMBaseMuxerWriter** out);
