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

// The sizes of the same sections without reading their bytes: false when
// there is no such section (or body).
bool VornWholePartSize(const VornExtractStreamsServices& iServices, int iConfig, size_t& oSize);
bool VornWholeMeshSize(const VornExtractStreamsServices& iServices, int iConfig, size_t& oSize);
// oHasPart and oHasMesh: which of the body's two sections there are.
bool VornWholeImportedBodySizes(const VornExtractStreamsServices& iServices, int iConfig, int iIndex, bool& oHasPart,
                                size_t& oPartSize, bool& oHasMesh, size_t& oMeshSize);
bool VornWholeAssemblyBodySize(const VornExtractStreamsServices& iServices, int iIndex, size_t& oSize);
