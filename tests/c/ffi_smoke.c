/* Calls the C interface from plain C: one closed square as a List of x/y structs, built by hand,
 * polygonized into one polygon; checks the ownership rules and the output layout. */
#include <ringloom/ringloom.h>

#include <stdio.h>
#include <string.h>

/* Counts failed checks over both runs; CHECK records a failure and carries on instead of aborting,
   so main can report the total and exit 1 when any check failed. */
static int failures = 0;

#define CHECK(cond)                                                   \
  do {                                                                \
    if (!(cond)) {                                                    \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                     \
    }                                                                 \
  } while (0)

/* The input lives in static storage; its release only counts the calls. */
static int input_releases = 0;
/* Shared by the two columns, the struct and the list; it does not recurse into children, so
   exactly one call means the callee released only the top-level array. It clears only release, so
   the callee must also clear buffers and length itself. */
static void release_input(struct ArrowArray* array) {
  ++input_releases;
  array->release = NULL;
}
/* The schemas live on the stack and remain owned by the test, so this release does nothing and
   leaves its own field set. */
static void release_schema_never(struct ArrowSchema* schema) { (void)schema; }

/* Five vertices of the unit square, the last repeating the first; (0,0), (1,0), (1,1), (0,1) runs
   counter-clockwise. */
static const double xs[] = {0.0, 1.0, 1.0, 0.0, 0.0};
static const double ys[] = {0.0, 0.0, 1.0, 1.0, 0.0};
/* One list element spanning all five struct rows. */
static const int32_t list_offsets[] = {0, 5};

/* Reads the options fixture every test shares (examples/data/options.json) into `buffer`; returns
 * its length, or -1 when the file cannot be read or does not fit. */
static long read_options_fixture(char* buffer, size_t capacity) {
  FILE* file = fopen(RINGLOOM_SOURCE_DIR "/examples/data/options.json", "rb");
  size_t length;
  if (file == NULL) return -1;
  length = fread(buffer, 1, capacity, file);
  fclose(file);
  /* A read that fills the whole buffer counts as too large, because the file may continue past it,
     so at most capacity - 1 bytes are accepted; an empty file returns 0, which the caller rejects. */
  return length == capacity ? -1 : (long)length;
}

/* with_json chooses polygonize_with_options_ffi, fed the JSON fixture, or polygonize_ffi, fed a
   zeroed options record; returns 1 when it stops early, with the failure already counted. */
static int run(int with_json) {
  const void* x_buffers[2] = {NULL, xs};
  const void* y_buffers[2] = {NULL, ys};
  const void* struct_buffers[1] = {NULL};
  const void* list_buffers[2] = {NULL, list_offsets};
  /* Fields in order: length, null_count, offset, n_buffers, n_children, buffers, children,
     dictionary, release, private_data; a NULL validity buffer means no nulls. */
  struct ArrowArray x_array = {5, 0, 0, 2, 0, x_buffers, NULL, NULL, release_input, NULL};
  struct ArrowArray y_array = {5, 0, 0, 2, 0, y_buffers, NULL, NULL, release_input, NULL};
  struct ArrowArray* columns[2] = {&x_array, &y_array};
  struct ArrowArray struct_array = {5, 0, 0, 1, 2, struct_buffers, columns, NULL, release_input, NULL};
  struct ArrowArray* list_children[1] = {&struct_array};
  struct ArrowArray input = {1, 0, 0, 2, 1, list_buffers, list_children, NULL, release_input, NULL};

  /* Format "g" is Float64, "+s" a struct and "+l" a list with 32-bit offsets. */
  struct ArrowSchema x_schema = {"g", "x", NULL, 0, 0, NULL, NULL, release_schema_never, NULL};
  struct ArrowSchema y_schema = {"g", "y", NULL, 0, 0, NULL, NULL, release_schema_never, NULL};
  struct ArrowSchema* fields[2] = {&x_schema, &y_schema};
  struct ArrowSchema struct_schema = {"+s", "item", NULL, ARROW_FLAG_NULLABLE, 2, fields, NULL,
                                      release_schema_never, NULL};
  struct ArrowSchema* items[1] = {&struct_schema};
  struct ArrowSchema schema = {"+l", "lines", NULL, ARROW_FLAG_NULLABLE, 1, items, NULL, release_schema_never, NULL};

  struct ArrowArray out_array;
  struct ArrowSchema out_schema;
  PolygonizeFfiOptions options;
  int32_t status;
  char json[4096];
  long json_length = 0;

  memset(&options, 0, sizeof options);
  options.snap_grid_size = 1e-10;
  input_releases = 0;
  if (with_json) {
    json_length = read_options_fixture(json, sizeof json);
    CHECK(json_length > 0);
    if (json_length <= 0) return 1;
    status = polygonize_with_options_ffi(&input, &schema, &out_array, &out_schema, json, (size_t)json_length);
  } else {
    status = polygonize_ffi(&input, &schema, &out_array, &out_schema, &options);
  }
  CHECK(status == RINGLOOM_STATUS_OK);
  /* Stops before reading out_array and out_schema, which are filled only on success. */
  if (status != RINGLOOM_STATUS_OK) return 1;
  /* On success the callee takes the input: it calls release once and leaves the struct zeroed. */
  CHECK(input.release == NULL && input.buffers == NULL && input.length == 0);
  CHECK(input_releases == 1);

  CHECK(strcmp(out_schema.format, "+l") == 0);
  CHECK(out_schema.metadata == NULL && out_schema.flags == 0 && out_schema.n_children == 1);
  {
    const struct ArrowSchema* rings = out_schema.children[0];
    const struct ArrowSchema* vertices = rings->children[0];
    CHECK(strcmp(rings->format, "+l") == 0 && strcmp(rings->name, "rings") == 0);
    CHECK(strcmp(vertices->format, "+s") == 0 && strcmp(vertices->name, "vertices") == 0);
    CHECK(vertices->n_children == 2 && strcmp(vertices->children[0]->name, "x") == 0 &&
          strcmp(vertices->children[1]->format, "g") == 0);
  }
  CHECK(out_array.length == 1 && out_array.null_count == 0 && out_array.n_children == 1);
  {
    const int32_t* polygon_offsets = (const int32_t*)out_array.buffers[1];
    const struct ArrowArray* rings = out_array.children[0];
    const int32_t* ring_offsets = (const int32_t*)rings->buffers[1];
    const struct ArrowArray* vertices = rings->children[0];
    const double* out_x = (const double*)vertices->children[0]->buffers[1];
    const double* out_y = (const double*)vertices->children[1]->buffers[1];
    double area2 = 0.0;
    int32_t k;
    CHECK(polygon_offsets[0] == 0 && polygon_offsets[1] == 1);
    CHECK(rings->length == 1 && ring_offsets[0] == 0 && ring_offsets[1] == 5);
    CHECK(vertices->length == 5);
    CHECK(out_x[0] == out_x[4] && out_y[0] == out_y[4]);
    /* Shoelace sum over the four edges gives twice the signed area, independent of the start
       vertex; for (0,0),(1,0),(1,1),(0,1) the terms are 0, 1, 1, 0, so 2.0 exactly, positive for
       counter-clockwise. */
    for (k = 0; k + 1 < 5; ++k) area2 += out_x[k] * out_y[k + 1] - out_x[k + 1] * out_y[k];
    CHECK(area2 == 2.0); /* counter-clockwise unit square */
  }
  out_array.release(&out_array);
  out_schema.release(&out_schema);
  /* Each output release must clear its own release pointer. */
  CHECK(out_array.release == NULL && out_schema.release == NULL);

  /* A null options record returns 1 and leaves the input alone. */
  if (!with_json) {
    /* A fresh array, since the first input was consumed; it reuses the same static buffers and
       children. */
    struct ArrowArray again = {1, 0, 0, 2, 1, list_buffers, list_children, NULL, release_input, NULL};
    CHECK(polygonize_ffi(&again, &schema, &out_array, &out_schema, NULL) == RINGLOOM_STATUS_BAD_ARGUMENT);
    /* With BAD_ARGUMENT the input stays with the caller: release and length untouched. */
    CHECK(again.release == release_input && again.length == 1);
  }
  /* Exercises the null case of the result-free call. */
  polygonize_result_free(NULL);
  return 0;
}

int main(void) {
  /* Both modes run whatever the first returns; only the failure counter decides the exit code. */
  run(0);
  run(1);
  if (failures != 0) {
    fprintf(stderr, "%d check(s) failed\n", failures);
    return 1;
  }
  printf("ffi_smoke: all checks passed\n");
  return 0;
}
