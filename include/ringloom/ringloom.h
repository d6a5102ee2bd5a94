/* ringloom C interface: polygonize line work held in Apache Arrow arrays.
 *
 * Input: an ArrowArray with its ArrowSchema (Arrow C Data Interface) holding GeoArrow line strings
 * (a field tagged "geoarrow.linestring", interleaved or separated coordinates, List or LargeList,
 * XY to XYZM) or a List / LargeList of structs with Float64 x and y columns. Only x and y are used.
 *
 * Output: a GeoArrow polygon array with separated coordinates: a List (32-bit offsets) of "rings",
 * each a List (32-bit offsets) of "vertices", each a Struct of "x" and "y" Float64; no nulls. The
 * output schema describes the data type only (no name, no metadata, no GeoArrow extension name):
 * its format strings read "+l", "+l", "+s", "g", "g".
 *
 * Ownership of the structs:
 * - in_schema stays the caller's: it is only read, never released or changed.
 * - in_array is taken over once in_schema has been read as a field (that is, on every status but 1
 *   and a schema that cannot be read, which return 1 and 2 with in_array untouched): the caller's
 *   struct is then zeroed (its release is NULL) and the library calls the input's release exactly
 *   once before returning.
 * - On status 0, out_array and out_schema hold the result; on status 4, only out_array does. The
 *   caller releases each filled struct through its own release callback. The previous contents of
 *   out_array and out_schema are overwritten without being read or released.
 * - polygonize_result_free does nothing; results are released only through their callbacks.
 *
 * Threads: the calls keep no state between calls and take no lock. Any number of calls may run at
 * the same time from any threads, each on its own structs, including calls made from inside tasks of
 * the caller's own oneTBB task_arena, parallel_for or task_group. A call runs on the calling thread
 * and spreads its parallel stages over the oneTBB arena that thread is in (the process-wide default
 * pool for a thread outside any arena; an enclosing task_arena or global_control bounds the
 * workers). While a call waits for its own parallel work, its thread runs only that call's tasks,
 * never another call's nor the caller's other tasks. The result does not depend on the number of
 * workers or of concurrent calls: it is the same, bit for bit, as the call made alone on one thread.
 *
 * The caller keeps in_schema, the options and the input buffers valid and unchanged until the call
 * returns. Every struct handed in must be well formed in the sense of the C Data Interface (each
 * buffer as large as its array's type, length and offset imply); within that, the library checks
 * formats, child and buffer counts, null buffers, lengths, offsets and validity bitmaps before
 * reading, reads each struct member once and checks every offset again where it uses it. An offset
 * and length that put a buffer's end at a byte position beyond PTRDIFF_MAX return 2 before any
 * pointer into that buffer is formed. A caller
 * that changes the input during a call may get an error status or polygons of data it never held,
 * but no read outside the buffers as the structs described them.
 *
 * Running out of memory inside the engine returns 8 (TopologyFailure, whose reason, not returned
 * through this interface, says so); while the input is read or the output built it returns 99 (4
 * when it is the export of out_schema that fails).
 */
#ifndef RINGLOOM_RINGLOOM_H
#define RINGLOOM_RINGLOOM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The two structs of the Arrow C Data Interface, guarded so that they may come from any header. */
#ifndef ARROW_C_DATA_INTERFACE
#define ARROW_C_DATA_INTERFACE

#define ARROW_FLAG_DICTIONARY_ORDERED 1
#define ARROW_FLAG_NULLABLE 2
#define ARROW_FLAG_MAP_KEYS_SORTED 4

struct ArrowSchema {
  const char* format;
  const char* name;
  const char* metadata;
  int64_t flags;
  int64_t n_children;
  struct ArrowSchema** children;
  struct ArrowSchema* dictionary;
  void (*release)(struct ArrowSchema*);
  void* private_data;
};

struct ArrowArray {
  int64_t length;
  int64_t null_count;
  int64_t offset;
  int64_t n_buffers;
  int64_t n_children;
  const void** buffers;
  struct ArrowArray** children;
  struct ArrowArray* dictionary;
  void (*release)(struct ArrowArray*);
  void* private_data;
};

#endif /* ARROW_C_DATA_INTERFACE */

#if defined(__GNUC__) || defined(__clang__)
#define RINGLOOM_API __attribute__((visibility("default")))
#else
#define RINGLOOM_API
#endif

/* Status codes returned by polygonize_ffi and polygonize_with_options_ffi. Code 3 is not used. */
#define RINGLOOM_STATUS_OK 0
#define RINGLOOM_STATUS_BAD_ARGUMENT 1 /* a NULL argument, or options text not UTF-8 or not valid */
#define RINGLOOM_STATUS_IMPORT_FAILED 2 /* in_schema or in_array could not be imported */
#define RINGLOOM_STATUS_SCHEMA_EXPORT_FAILED 4 /* out_array is filled, out_schema untouched */
#define RINGLOOM_STATUS_INVALID_BUFFER_SHAPE 5
#define RINGLOOM_STATUS_INVALID_ARGUMENT_TYPE 6
#define RINGLOOM_STATUS_INVALID_GEOMETRY 7
#define RINGLOOM_STATUS_TOPOLOGY_FAILURE 8 /* every engine error and engine fault */
#define RINGLOOM_STATUS_UNSUPPORTED_OPTION_COMBINATION 9
#define RINGLOOM_STATUS_INTERNAL_INVARIANT_VIOLATION 10
#define RINGLOOM_STATUS_ARROW_ERROR 11 /* neither GeoArrow line strings nor a List / LargeList */
#define RINGLOOM_STATUS_NULL_POINTER_OR_PANIC 12
#define RINGLOOM_STATUS_FAULT 99 /* a fault caught at the boundary */

/* The fixed options record of polygonize_ffi: 24 bytes, alignment 8. Any nonzero byte in a flag
 * means true. snap_grid_size is passed on unchanged. The record is only read during the call. */
typedef struct PolygonizeFfiOptions {
  uint8_t node_input;             /* offset 0 */
  double snap_grid_size;          /* offset 8 */
  uint8_t extract_only_polygonal; /* offset 16 */
  uint8_t report_mode;            /* offset 17; diagnostics are computed but never returned */
} PolygonizeFfiOptions;

#if defined(__cplusplus)
static_assert(sizeof(PolygonizeFfiOptions) == 24, "PolygonizeFfiOptions must be 24 bytes");
static_assert(alignof(PolygonizeFfiOptions) == 8, "PolygonizeFfiOptions must be 8-byte aligned");
static_assert(offsetof(PolygonizeFfiOptions, snap_grid_size) == 8, "snap_grid_size at offset 8");
static_assert(offsetof(PolygonizeFfiOptions, extract_only_polygonal) == 16, "flag at offset 16");
static_assert(offsetof(PolygonizeFfiOptions, report_mode) == 17, "report_mode at offset 17");
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
_Static_assert(sizeof(PolygonizeFfiOptions) == 24, "PolygonizeFfiOptions must be 24 bytes");
_Static_assert(_Alignof(PolygonizeFfiOptions) == 8, "PolygonizeFfiOptions must be 8-byte aligned");
_Static_assert(offsetof(PolygonizeFfiOptions, snap_grid_size) == 8, "snap_grid_size at offset 8");
_Static_assert(offsetof(PolygonizeFfiOptions, extract_only_polygonal) == 16, "flag at offset 16");
_Static_assert(offsetof(PolygonizeFfiOptions, report_mode) == 17, "report_mode at offset 17");
#else
typedef char ringloom_ffi_options_size_check[(sizeof(PolygonizeFfiOptions) == 24) ? 1 : -1];
#endif

/* Polygonizes in_array with the options of the fixed record. Returns 1 when options or any Arrow
 * pointer is NULL (nothing is touched then). */
RINGLOOM_API int32_t polygonize_ffi(struct ArrowArray* in_array, const struct ArrowSchema* in_schema,
                                    struct ArrowArray* out_array, struct ArrowSchema* out_schema,
                                    const PolygonizeFfiOptions* options);

/* Polygonizes in_array with the options read from the options JSON document at options_json
 * (options_len bytes of UTF-8, no terminating NUL needed). Returns 1, before any Arrow pointer is
 * looked at, when options_json is NULL or the text is not UTF-8 or not a valid options document. */
RINGLOOM_API int32_t polygonize_with_options_ffi(struct ArrowArray* in_array,
                                                 const struct ArrowSchema* in_schema,
                                                 struct ArrowArray* out_array,
                                                 struct ArrowSchema* out_schema,
                                                 const char* options_json, size_t options_len);

/* Does nothing, whatever it is given; kept for callers that expect a release function. */
RINGLOOM_API void polygonize_result_free(void* ignored);

#ifdef __cplusplus
}
#endif

#endif /* RINGLOOM_RINGLOOM_H */
