/* C interface of the VornExtractStreams library.
 *
 * For hosts in C, in other languages (ctypes, cffi, any foreign-function
 * interface) and in C++ built with another compiler or standard library: no
 * C++ type crosses this interface, and no exception or abort comes out of it.
 *
 * A vorn_extractor is one extraction context. Create one, extract a part
 * (".qtxprt") or assembly (".qtxasm") compound file, the same tree unpacked
 * into folders, or scan any whole file for compressed sections; then ask for
 * what the last extraction found. Each extraction replaces the results of the
 * one before.
 *
 * Conventions:
 * - Every function that can fail returns a vorn_status; VORN_OK is 0.
 * - Paths and names are NUL-terminated UTF-8; bytes that are not UTF-8 (file
 *   names on POSIX are bytes) pass through unchanged, in both directions.
 * - Indices count from 0.
 * - Ownership, the one rule: every buffer this interface hands out (bytes,
 *   id lists, configuration lists, names) belongs to the caller, who releases
 *   it with vorn_free, and with nothing else. Outputs are set on every call:
 *   on failure, and for an empty list, the pointer is NULL and the size 0.
 * - One handle must not be used from two threads at once; different handles
 *   may be used on different threads at the same time.
 */
#ifndef VORN_EXTRACT_H
#define VORN_EXTRACT_H

#include <stddef.h>

#include "VornExtractStreamsVersion.h"
#include "VornExtractStreams_export.h"

#define VORN_API VORNEXTRACTSTREAMS_EXPORT

#ifdef __cplusplus
extern "C" {
#endif

typedef enum vorn_status {
    VORN_OK = 0,
    /* A null handle or output pointer, or an index past the end of a list. */
    VORN_E_INVALID_ARGUMENT = 1,
    /* The input could not be extracted: missing, unreadable, wrong extension,
       not a compound file, or the work directory is unusable. */
    VORN_E_EXTRACTION_FAILED = 2,
    /* The last extraction holds no such data (for example a configuration
       without a transmit section, or an attachment without a section). */
    VORN_E_NO_DATA = 3,
    VORN_E_OUT_OF_MEMORY = 4,
    /* An unexpected failure inside the library. */
    VORN_E_INTERNAL = 5
} vorn_status;

/* A fixed English text for a status ("no data", ...); never NULL. */
VORN_API const char* vorn_strerror(vorn_status status);

/* The version of the loaded library: "1.0.0", and major * 10000 + minor * 100
   + patch as VORN_EXTRACT_STREAMS_VERSION_NUMBER has it for the headers. */
VORN_API const char* vorn_version(void);
VORN_API int vorn_version_number(void);

/* Releases a buffer this interface handed out; NULL is allowed. */
VORN_API void vorn_free(void* buffer);

typedef struct vorn_extractor vorn_extractor;

/* *out_extractor is NULL on failure. */
VORN_API vorn_status vorn_extractor_create(vorn_extractor** out_extractor);
/* Removes the handle's work files; NULL is allowed. */
VORN_API void vorn_extractor_destroy(vorn_extractor* extractor);

/* With enabled not 0, the handle's later extractions keep what they find in
   memory instead of writing section files into the work directory: no file
   is written, and every function below hands out the same bytes as it would
   from the files. With 0 (the default) results go to the work directory.
   Takes effect from the next extraction; the results held now stay
   readable until then. */
VORN_API vorn_status vorn_set_results_in_memory(vorn_extractor* extractor, int enabled);
/* How many bytes of section data results in memory may hold (default 256
   MiB). A section that would take them past it goes to the work directory
   instead, as without vorn_set_results_in_memory, so an extraction whose
   sections inflate to gigabytes stays near this much memory; every
   function below hands out the same bytes either way. 0 keeps every section
   in a file. Takes effect from the next extraction. */
VORN_API vorn_status vorn_set_memory_budget(vorn_extractor* extractor, unsigned long long bytes);

/* configuration -1 extracts every configuration, n >= 0 only configuration n. */
VORN_API vorn_status vorn_extract_file(vorn_extractor* extractor, const char* path, int configuration);
VORN_API vorn_status vorn_extract_folder(vorn_extractor* extractor, const char* path, int configuration);
/* Either of the two, as the path names a compound file or a folder; an
   input that is neither, or cannot be read, is not handed to the extraction
   (see vorn_last_outcome for why). */
VORN_API vorn_status vorn_extract_path(vorn_extractor* extractor, const char* path, int configuration);

/* What a path or name is as an input, by the library's own rules, for a host
   that walks folders or a list of names: a folder (a link to one included)
   is an unpacked folder when its top level holds an entry whose name holds
   "_MO_VERSION_" or a "Contents" folder, and otherwise not an input;
   anything else, also a path that does not exist or a bare name, goes by
   its extension: ".qtxprt" a part file, ".qtxasm" an assembly file, in any
   letter case (ASCII), everything else not an input. Needs no handle and
   opens no file; a folder's top level is listed. */
typedef enum vorn_input_kind {
    VORN_INPUT_NONE = 0,
    VORN_INPUT_PART_FILE = 1,
    VORN_INPUT_ASSEMBLY_FILE = 2,
    VORN_INPUT_UNPACKED_FOLDER = 3
} vorn_input_kind;
/* *out_kind is VORN_INPUT_NONE on failure (a null argument). */
VORN_API vorn_status vorn_classify_input(const char* path, vorn_input_kind* out_kind);
/* Scans one whole file of any kind for compressed sections; the sections
   found are read with vorn_section_count and vorn_section. */
VORN_API vorn_status vorn_scan_file(vorn_extractor* extractor, const char* path);
/* With keep 0, the handle's later scans keep no bytes of the sections they
   find, only their sizes: sections, numbers, sizes, outcome, diagnostics and
   record are those of a scan that keeps them, but vorn_section gives
   VORN_E_NO_DATA, the record has no hashes and vorn_write_results writes no
   section. Nothing is written to the work directory and no section is held
   in memory: for a host that wants to know what a file holds, not the bytes.
   With 1 (the default) a scan keeps its sections as an extraction keeps its
   results (vorn_set_results_in_memory, vorn_set_memory_budget). Takes effect
   from the next scan. */
VORN_API vorn_status vorn_set_scan_data(vorn_extractor* extractor, int keep);
/* The inflate work a scan may spend on candidates that turn out to be no
   sections, in bytes of output per byte of stream it has passed (plus 32 MiB).
   Damaged streams whose sections fail their checksum stay within the default
   (192) and are read whole; a flood that spends it is read on with a cheaper
   test, and 96 MiB beyond the allowance the rest of the stream is not
   scanned; both are reported as diagnostics with the position reached. 0
   lifts the bound. Takes effect from the next extraction. */
VORN_API vorn_status vorn_set_scan_budget(vorn_extractor* extractor, unsigned long long bytes_per_byte);
/* The threads the handle's extractions may use within one stream: n (1, the
   default, keeps them on the calling thread), or 0 for one per core. The
   threads find and inflate candidates ahead of the scan, which still takes
   them in the order of the stream: sections, numbers, files and diagnostics
   are the same with any number of threads. Streams under 8 MiB are scanned
   on the calling thread. Takes effect from the next extraction. */
VORN_API vorn_status vorn_set_threads(vorn_extractor* extractor, int n);

/* --- Inputs the host holds. ----------------------------------------------- */

/* A compound file of size bytes at data, which the library reads during the
   call only. name (UTF-8, not NULL) stands for the file's path: traces and
   diagnostics show it, the extension rule applies to it, and the handle's
   work directory is named after its last component. Results, outcome and
   record are those of vorn_extract_file on a file of that name and content. */
VORN_API vorn_status vorn_extract_memory(vorn_extractor* extractor, const void* data, size_t size, const char* name,
                                         int configuration);

/* Reads up to size bytes at offset into buffer and gives the number read;
   fewer than size (0 included) means the input ends there or cannot be read
   further. Called on the calling thread, only during the call it was given to. */
typedef size_t (*vorn_read_fn)(void* context, unsigned long long offset, void* buffer, size_t size);

/* The same for a seekable input of size bytes that read reads at any offset:
   the library reads the parts it needs, never the whole input at once. */
VORN_API vorn_status vorn_extract_reader(vorn_extractor* extractor, vorn_read_fn read, void* context,
                                         unsigned long long size, const char* name, int configuration);
/* vorn_scan_file over bytes the host holds; name stands for the file. */
VORN_API vorn_status vorn_scan_memory(vorn_extractor* extractor, const void* data, size_t size, const char* name);
VORN_API vorn_status vorn_scan_reader(vorn_extractor* extractor, vorn_read_fn read, void* context,
                                      unsigned long long size, const char* name);

/* --- How the last call that took an input ended. ---------------------------- */

/* Every extraction, scan and listing ends in one outcome. An input that
   yielded nothing has failed even when its status was VORN_OK; one that lost
   data on the way (a damaged stream, a chunk that did not inflate, a section
   that could not be written) is partial. */
typedef enum vorn_outcome {
    VORN_OUTCOME_EXTRACTED = 0,
    VORN_OUTCOME_PARTIAL = 1,
    VORN_OUTCOME_FAILED = 2
} vorn_outcome;

/* Why an input is partial or failed; VORN_REASON_NONE when it is neither. */
typedef enum vorn_reason {
    VORN_REASON_NONE = 0,
    VORN_REASON_NOT_FOUND = 1,
    VORN_REASON_PERMISSION_DENIED = 2,
    VORN_REASON_NOT_REGULAR_FILE = 3,
    VORN_REASON_WRONG_EXTENSION = 4,
    VORN_REASON_NOT_COMPOUND_FILE = 5,
    /* A stream could not be read whole, a chunk did not inflate, a section
       ended early, or the input lacks a storage or stream it needs. */
    VORN_REASON_DAMAGED_STREAM = 6,
    /* The cost defences stopped the scan of a stream; the offset is where. */
    VORN_REASON_SCAN_STOPPED = 7,
    /* A section file, the work directory or an output could not be written. */
    VORN_REASON_WRITE_FAILED = 8,
    VORN_REASON_OUT_OF_MEMORY = 9,
    /* The input was read but held no data (or not the configuration asked for). */
    VORN_REASON_NOTHING_FOUND = 10,
    /* The last call was refused (VORN_E_INVALID_ARGUMENT) or failed inside the library. */
    VORN_REASON_INTERNAL = 11
} vorn_reason;

/* The outcome of the last extraction, scan or listing on the handle, its
   reason and, for VORN_REASON_SCAN_STOPPED, the stream offset where the
   scan stopped (-1 otherwise). Any output pointer may be NULL. Before the
   first such call: failed, VORN_REASON_NONE. */
VORN_API vorn_status vorn_last_outcome(vorn_extractor* extractor, vorn_outcome* out_outcome, vorn_reason* out_reason,
                                       long long* out_offset);
/* The text of the last outcome's reason for people, one line ("no such file
   or folder", "Config-0-Partition: chunk at 76 ... did not inflate"); NULL
   when the outcome is extracted. */
VORN_API vorn_status vorn_last_error(vorn_extractor* extractor, char** out_text);

/* --- What the last extraction found. ------------------------------------ */

/* The configuration numbers, in the order the file lists them. */
VORN_API vorn_status vorn_configurations(vorn_extractor* extractor, int** out_numbers, size_t* out_count);

/* The first transmit section and the first mesh section of a configuration. */
VORN_API vorn_status vorn_part_data(vorn_extractor* extractor, int configuration, unsigned char** out_data,
                                    size_t* out_size);
VORN_API vorn_status vorn_mesh_data(vorn_extractor* extractor, int configuration, unsigned char** out_data,
                                    size_t* out_size);

/* Imported bodies of a configuration. A body without a mesh gives VORN_OK
   with a NULL mesh. */
VORN_API vorn_status vorn_imported_body_count(vorn_extractor* extractor, int configuration, size_t* out_count);
VORN_API vorn_status vorn_imported_body(vorn_extractor* extractor, int configuration, size_t index,
                                        unsigned char** out_part, size_t* out_part_size, unsigned char** out_mesh,
                                        size_t* out_mesh_size);

/* Ids of the hidden solid and surface bodies of a configuration. */
VORN_API vorn_status vorn_hidden_solid_bodies(vorn_extractor* extractor, int configuration, int** out_ids,
                                              size_t* out_count);
VORN_API vorn_status vorn_hidden_surface_bodies(vorn_extractor* extractor, int configuration, int** out_ids,
                                                size_t* out_count);

/* Attachments (the bodies of an assembly), in the order of the file. */
VORN_API vorn_status vorn_attachment_count(vorn_extractor* extractor, size_t* out_count);
VORN_API vorn_status vorn_attachment_name(vorn_extractor* extractor, size_t index, char** out_name);
VORN_API vorn_status vorn_attachment_data(vorn_extractor* extractor, size_t index, unsigned char** out_data,
                                          size_t* out_size);
/* The name of the attachment's file in the work directory, for a host that
   writes attachments out as files too: the attachment's own name when every
   file system holds it as it is and no other attachment shares it but for
   letter case, an escaped name beginning with "%" otherwise; never the name
   of another attachment's file, also where letter case is ignored. UTF-8. */
VORN_API vorn_status vorn_attachment_file_name(vorn_extractor* extractor, size_t index, char** out_name);

/* Sections of the last scan, ordered by number, a transmit section before
   the mesh of the same number. A mesh takes the number of the transmit
   section before it (0 when none came before). */
typedef enum vorn_section_kind { VORN_SECTION_TRANSMIT = 0, VORN_SECTION_MESH = 1 } vorn_section_kind;
VORN_API vorn_status vorn_section_count(vorn_extractor* extractor, size_t* out_count);
VORN_API vorn_status vorn_section(vorn_extractor* extractor, size_t index, vorn_section_kind* out_kind,
                                  int* out_number, unsigned char** out_data, size_t* out_size);

/* Every section the scans of the last extraction or scan found, whatever
   became of it, in the order found (stream by stream). */
typedef enum vorn_section_class {
    VORN_CLASS_TRANSMIT = 0,
    VORN_CLASS_MESH = 1,
    /* A transmit or mesh delta, which is not kept. */
    VORN_CLASS_SKIPPED_DELTA = 2,
    /* A section of another payload tag, which is not kept. */
    VORN_CLASS_OTHER = 3
} vorn_section_class;

typedef struct vorn_found_section {
    vorn_section_class section_class;
    int configuration;          /* of the stream; -1 when none */
    int number;                 /* transmit and mesh as vorn_section numbers them; -1 for the others */
    int complete;               /* 1: every chunk inflated; 0: the section ends before one that failed */
    long long offset;           /* of its first chunk header in the stream */
    long long compressed_length;/* compressed bytes of the chunks taken */
    long long end;              /* stream offset behind the last chunk taken */
    long long chunks;           /* chunks taken */
} vorn_found_section;

VORN_API vorn_status vorn_found_section_count(vorn_extractor* extractor, size_t* out_count);
/* Fills the first info_size bytes of *out_section (pass sizeof
   (vorn_found_section): fields may be added at the end in later versions)
   and, when out_stream is not NULL, the stream's UTF-8 name. */
VORN_API vorn_status vorn_found_section_at(vorn_extractor* extractor, size_t index, vorn_found_section* out_section,
                                           size_t info_size, char** out_stream);

/* --- Listing. ---------------------------------------------------------------- */

/* Lists every storage and stream of a compound file (whatever its
   extension), or every folder and file of the unpacked form (children in
   the order the extraction reads them, depth first); read with
   vorn_entry_count and vorn_entry. A listing replaces the results of the
   extraction before, as an extraction does. */
VORN_API vorn_status vorn_list_path(vorn_extractor* extractor, const char* path);
VORN_API vorn_status vorn_list_memory(vorn_extractor* extractor, const void* data, size_t size, const char* name);

typedef enum vorn_entry_kind { VORN_ENTRY_STORAGE = 0, VORN_ENTRY_STREAM = 1 } vorn_entry_kind;
VORN_API vorn_status vorn_entry_count(vorn_extractor* extractor, size_t* out_count);
/* The path from the root, components joined with "/", a storage's ending in
   "/"; the size of a stream (0 for a storage). */
VORN_API vorn_status vorn_entry(vorn_extractor* extractor, size_t index, vorn_entry_kind* out_kind, char** out_path,
                                unsigned long long* out_size);

/* --- The record. ------------------------------------------------------------- */

/* Writes the SHA-256 of size bytes at data into hex as 64 lower-case hex
   digits and a NUL, and gives 0; anything else means it could not. The
   library carries no hash of its own: the host's hash library does it. */
typedef int (*vorn_digest_fn)(void* context, const void* data, size_t size, char* hex);

/* Copies every result of the last extraction or scan into folder (which must
   exist), in the layout the record names: config-<n>/transmit.bin, mesh.bin,
   imported-<i>.bin and imported-<i>-mesh.bin; assembly/<file> under the
   attachment's file name (vorn_attachment_file_name);
   sections/<i>-<kind>-at-<offset>.bin. Nothing is written through a symbolic
   link. A failed write makes the outcome failed (VORN_REASON_WRITE_FAILED)
   and gives VORN_E_EXTRACTION_FAILED. */
VORN_API vorn_status vorn_write_results(vorn_extractor* extractor, const char* folder);

/* The record of the last extraction, scan or listing: one JSON object
   (UTF-8, no line break) with "schema": 1 and the keys of
   docs/vorn-extract.schema.json for one input, in their order. index and
   shown (NULL: the name the input was given by) are the input's place and
   name as the caller's report shows them. With digest, every buffer's
   "sha256" is what digest gives for it (a full read of each; a digest that
   fails makes the call fail with VORN_E_INTERNAL); without it (NULL) the
   "sha256" values are null. The record also names the output folder and
   files of vorn_write_results. */
VORN_API vorn_status vorn_record_json(vorn_extractor* extractor, size_t index, const char* shown,
                                      vorn_digest_fn digest, void* digest_context, char** out_json);

/* --- Many inputs into folders of their own. ------------------------------- */

/* One input of vorn_extract_to_folders. */
typedef struct vorn_folder_input {
    /* The input's bytes, read as vorn_extract_memory reads them, with path
       the name they stand for; NULL: the file or unpacked folder at path is
       read, as vorn_extract_path reads it. */
    const void* data;
    size_t size;
    const char* path;
    /* The record's "index" and "path" (NULL: path), as vorn_record_json takes them. */
    size_t index;
    const char* shown;
    /* An existing folder, best empty, for the input's results; the record
       names it as shown_folder (NULL: folder). */
    const char* folder;
    const char* shown_folder;
    /* JSON object members ("\"key\":value,...") the host adds at the end of
       the record, or NULL; a key the record has already is refused. */
    const char* extra_members;
} vorn_folder_input;

/* Extracts each of count inputs in turn (configuration as vorn_extract_path
   takes it) and writes its results into its folder, as vorn_write_results
   does, then its record (vorn_record_json with digest) into the same folder
   as the file record_name, last, followed by a line break: a folder without
   it is unfinished. An input that fails to extract gets its record alone.
   For each input, out_statuses[i] is VORN_OK when its record was written,
   VORN_E_EXTRACTION_FAILED when its results or record could not be (the
   record then has "output" null and is written nowhere), or what refused
   the input (VORN_E_INVALID_ARGUMENT for a missing path or folder or bad
   extra_members, VORN_E_OUT_OF_MEMORY); out_records[i] is its record as one line without
   the line break (vorn_free), or NULL when none could be made. A host of
   many small inputs makes one call for a group of them rather than several
   for each. The last input's results stay on the handle. Gives
   VORN_E_INVALID_ARGUMENT, and extracts nothing, when a pointer is missing
   or record_name is not a plain file name. */
VORN_API vorn_status vorn_extract_to_folders(vorn_extractor* extractor, const vorn_folder_input* inputs, size_t count,
                                             int configuration, const char* record_name, vorn_digest_fn digest,
                                             void* digest_context, vorn_status* out_statuses, char** out_records);

/* --- Diagnostics. --------------------------------------------------------- */

typedef enum vorn_event_kind {
    VORN_EVENT_CANDIDATE_REJECTED = 0,
    VORN_EVENT_CANDIDATE_ACCEPTED = 1,
    VORN_EVENT_SECTION_STARTED = 2,
    VORN_EVENT_CHUNK_APPENDED = 3,
    VORN_EVENT_CHUNK_FAILED = 4,
    VORN_EVENT_SECTION_ENDED = 5,
    VORN_EVENT_STREAM_SKIPPED = 6,
    VORN_EVENT_STREAM_DAMAGED = 7,
    VORN_EVENT_WRITE_FAILED = 8,
    VORN_EVENT_MALFORMED_RECORD = 9,
    /* A section larger than the C++ class's int sizes: this interface hands
       it out whole, the class gives no data for it. */
    VORN_EVENT_SECTION_TOO_LARGE = 10,
    /* A line of the library's trace text. */
    VORN_EVENT_TRACE = 100
} vorn_event_kind;

/* Valid only during the callback; copy what is kept. Fields may be added at
   the end in later versions, never reordered. */
typedef struct vorn_diagnostic {
    vorn_event_kind kind;
    const char* kind_name;   /* "stream-damaged", ..., "trace" */
    const char* stream;      /* UTF-8 stream or file name, "" when none */
    int configuration;       /* -1 when none */
    /* Events: one line for people, without a line break. Traces: the trace
       message exactly as the library writes it to standard error, with its
       own line breaks. */
    const char* text;
    int trace_level;         /* traces: 0 (outline) to 3 (chunk positions); events: -1 */
    /* Events: the offset in the stream that the event names (the chunk that
       failed, where the scan's cost defences acted); -1 when none, and for
       traces. */
    long long offset;
    /* Events that lose data: what they make of the outcome, as
       vorn_last_outcome would name it (VORN_REASON_SCAN_STOPPED where the
       cost defences stopped a scan, VORN_REASON_DAMAGED_STREAM, ...);
       VORN_REASON_NONE for the others and for traces. */
    vorn_reason reason;
} vorn_diagnostic;

typedef void (*vorn_diagnostic_fn)(void* context, const vorn_diagnostic* diagnostic);

/* Sets (fn not NULL) or removes (fn NULL) the handle's diagnostics callback.
   During each later call on the handle, trace messages up to trace_level go
   to fn instead of standard error (-1: none); the notable events of an
   extraction (damaged or skipped streams, failed chunks and writes,
   malformed records) follow when it ends, before the call returns. The
   callback runs on the calling thread and must not call back into this
   handle. */
VORN_API vorn_status vorn_set_diagnostic_callback(vorn_extractor* extractor, vorn_diagnostic_fn fn, void* context,
                                                  int trace_level);

#ifdef __cplusplus
}
#endif

#endif
