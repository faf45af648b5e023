// The accessors' bytes with their whole size, also past the int sizes of
// the class's accessors: for the C interface. The same sections, names and
// traces as GetPartData, GetMeshData, GetBinaryImportedBodyPartitionAndMesh
// and GetBinaryAssemblyBody; indices count from 1. Internal: nothing here is
// exported from the shared library.
#pragma once

#include <cstddef>

class VornExtractStreamsServices;

char* VornWholePartData(const VornExtractStreamsServices& iServices, int iConfig, size_t& oSize);
char* VornWholeMeshData(const VornExtractStreamsServices& iServices, int iConfig, size_t& oSize);
// False when the body cannot be addressed.
bool VornWholeImportedBody(const VornExtractStreamsServices& iServices, int iConfig, int iIndex, char*& oPart,
                           size_t& oPartSize, char*& oMesh, size_t& oMeshSize);
char* VornWholeAssemblyBody(const VornExtractStreamsServices& iServices, int iIndex, size_t& oSize);
