// The accessors' bytes with their whole size, also past the int sizes of
// the class's accessors: for the C interface. The same sections, names and
// traces as GetPartData, GetMeshData, GetBinaryImportedBodyPartitionAndMesh
// and GetBinaryAssemblyBody; indices count from 1. Internal: nothing here is
// exported from the shared library.
#pragma once

#include <cstddef>

struct VornExtraction;

char* VornWholePartData(const VornExtraction& iState, int iConfig, size_t& oSize);
char* VornWholeMeshData(const VornExtraction& iState, int iConfig, size_t& oSize);
// False when the body cannot be addressed.
bool VornWholeImportedBody(const VornExtraction& iState, int iConfig, int iIndex, char*& oPart,
                           size_t& oPartSize, char*& oMesh, size_t& oMeshSize);
char* VornWholeAssemblyBody(const VornExtraction& iState, int iIndex, size_t& oSize);

// The sizes of the same sections without reading their bytes: false when
// there is no such section (or body).
bool VornWholePartSize(const VornExtraction& iState, int iConfig, size_t& oSize);
bool VornWholeMeshSize(const VornExtraction& iState, int iConfig, size_t& oSize);
// oHasPart and oHasMesh: which of the body's two sections there are.
bool VornWholeImportedBodySizes(const VornExtraction& iState, int iConfig, int iIndex, bool& oHasPart,
                                size_t& oPartSize, bool& oHasMesh, size_t& oMeshSize);
bool VornWholeAssemblyBodySize(const VornExtraction& iState, int iIndex, size_t& oSize);
