/* A host in plain C of the library's C interface: extracts one part or
 * assembly file and prints what it found, one fact a line, so that the output
 * of two builds (Linux, Windows) can be compared as text. Bytes are shown as
 * their size and a 32-bit FNV-1a checksum. Standard output is in text mode,
 * so on Windows lines end in CR LF.
 *
 *   vorn_c_host FILE
 *
 * Exit status 0 when the file was extracted, 1 otherwise. */
#include <stdio.h>
#include <stdlib.h>

#include "vorn_extract.h"

static unsigned long Checksum(const unsigned char* data, size_t size)
{
    unsigned long hash = 2166136261UL;
    size_t i;
    for (i = 0; i < size; ++i) hash = ((hash ^ data[i]) * 16777619UL) & 0xFFFFFFFFUL;
    return hash;
}

static void PrintBytes(const char* what, vorn_status status, unsigned char* data, size_t size)
{
    if (status == VORN_OK)
        printf("  %s: %lu bytes, fnv1a %08lx\n", what, (unsigned long)size, Checksum(data, size));
    else
        printf("  %s: %s\n", what, vorn_strerror(status));
    vorn_free(data);
}

static void PrintIds(const char* what, vorn_status status, int* ids, size_t count)
{
    size_t i;
    printf("  %s:", what);
    if (status != VORN_OK) printf(" %s", vorn_strerror(status));
    for (i = 0; i < count; ++i) printf(" %d", ids[i]);
    printf("\n");
    vorn_free(ids);
}

static void PrintConfiguration(vorn_extractor* extractor, int configuration)
{
    unsigned char* data = NULL;
    size_t size = 0;
    int* ids = NULL;
    size_t count = 0;
    size_t bodies = 0;
    size_t i;
    vorn_status status;
    printf("configuration %d\n", configuration);
    /* Each call is made before its outputs are read: C leaves the order of
       a call's arguments open. */
    status = vorn_part_data(extractor, configuration, &data, &size);
    PrintBytes("transmit", status, data, size);
    status = vorn_mesh_data(extractor, configuration, &data, &size);
    PrintBytes("mesh", status, data, size);
    status = vorn_hidden_solid_bodies(extractor, configuration, &ids, &count);
    PrintIds("hidden solids", status, ids, count);
    status = vorn_hidden_surface_bodies(extractor, configuration, &ids, &count);
    PrintIds("hidden surfaces", status, ids, count);
    vorn_imported_body_count(extractor, configuration, &bodies);
    for (i = 0; i < bodies; ++i) {
        unsigned char* part = NULL;
        unsigned char* mesh = NULL;
        size_t partSize = 0;
        size_t meshSize = 0;
        const vorn_status bodyStatus =
            vorn_imported_body(extractor, configuration, i, &part, &partSize, &mesh, &meshSize);
        printf("  imported body %lu\n", (unsigned long)i);
        PrintBytes("  transmit", bodyStatus, part, partSize);
        PrintBytes("  mesh", mesh ? bodyStatus : VORN_E_NO_DATA, mesh, meshSize);
    }
}

static void PrintAttachments(vorn_extractor* extractor)
{
    size_t count = 0;
    size_t i;
    vorn_attachment_count(extractor, &count);
    for (i = 0; i < count; ++i) {
        char* name = NULL;
        unsigned char* data = NULL;
        size_t size = 0;
        vorn_status status;
        vorn_attachment_name(extractor, i, &name);
        printf("attachment %lu %s\n", (unsigned long)i, name ? name : "");
        vorn_free(name);
        status = vorn_attachment_data(extractor, i, &data, &size);
        PrintBytes("section", status, data, size);
    }
}

int main(int argc, char** argv)
{
    vorn_extractor* extractor = NULL;
    int* configurations = NULL;
    size_t count = 0;
    size_t i;
    vorn_status status;
    if (argc != 2) {
        fprintf(stderr, "usage: vorn_c_host FILE\n");
        return 2;
    }
    printf("library %s\n", vorn_version());
    if (vorn_extractor_create(&extractor) != VORN_OK) return 1;
    status = vorn_extract_file(extractor, argv[1], -1);
    printf("extract: %s\n", vorn_strerror(status));
    if (status == VORN_OK) {
        vorn_configurations(extractor, &configurations, &count);
        for (i = 0; i < count; ++i) PrintConfiguration(extractor, configurations[i]);
        vorn_free(configurations);
        PrintAttachments(extractor);
    }
    vorn_extractor_destroy(extractor);
    return status == VORN_OK ? 0 : 1;
}
