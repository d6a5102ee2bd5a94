// Export of arrays and schemas built in memory as Arrow C Data Interface structs, with their
// release callbacks.
#include "formats/arrow_c_data.hpp"

#include <memory>
#include <new>
#include <type_traits>

namespace ringloom::formats {

namespace {

// The children of an exported level: their structs (released with the level, unless a consumer
// moved them out) and the pointer array the parent struct shows.
template <typename Struct>
struct ExportedChildren {
  std::vector<Struct> structs;
  std::vector<Struct*> pointers;

  ExportedChildren() = default;
  ExportedChildren(const ExportedChildren&) = delete;
  ExportedChildren& operator=(const ExportedChildren&) = delete;
  ~ExportedChildren() {
    for (Struct& child : structs)
      if (child.release != nullptr) child.release(&child);
  }
  // Call once every struct is filled.
  void point_at_structs() {
    for (Struct& child : structs) pointers.push_back(&child);
  }
};

// Private data of an exported array level: owns its buffers and its children.
struct ExportedArray {
  std::vector<OwnedBuffer> owned;
  std::vector<const void*> buffer_pointers;
  ExportedChildren<ArrowArray> children;
};

// Private data of an exported schema level: owns its strings and its children.
struct ExportedSchema {
  std::string format;
  std::string name;
  std::string metadata;
  ExportedChildren<ArrowSchema> children;
};

// The release callback of an exported struct whose private data is a `Private`.
template <typename Private, typename Struct>
void release_exported(Struct* exported) {
  if (exported == nullptr || exported->release == nullptr) return;
  delete static_cast<Private*>(exported->private_data);
  *exported = Struct{};
}

const void* buffer_pointer(OwnedBuffer& buffer) {
  return std::visit(
      [](auto& values) -> const void* {
        using T = std::decay_t<decltype(values)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return nullptr;
        } else {
          if (values.empty()) values.reserve(1);  // consumers expect a pointer for a present buffer
          return values.data();
        }
      },
      buffer);
}

void fill_exported_array(OwnedArray&& source, ArrowArray* out) {
  auto data = std::make_unique<ExportedArray>();
  data->owned = std::move(source.buffers);
  for (OwnedBuffer& buffer : data->owned) data->buffer_pointers.push_back(buffer_pointer(buffer));
  data->children.structs.resize(source.children.size());
  for (std::size_t i = 0; i < source.children.size(); ++i)
    fill_exported_array(std::move(source.children[i]), &data->children.structs[i]);
  data->children.point_at_structs();

  ArrowArray filled{};
  filled.length = source.length;
  filled.null_count = source.null_count;
  filled.offset = source.offset;
  filled.n_buffers = static_cast<std::int64_t>(data->buffer_pointers.size());
  filled.n_children = static_cast<std::int64_t>(data->children.pointers.size());
  filled.buffers = data->buffer_pointers.empty() ? nullptr : data->buffer_pointers.data();
  filled.children = data->children.pointers.empty() ? nullptr : data->children.pointers.data();
  filled.dictionary = nullptr;
  filled.release = &release_exported<ExportedArray, ArrowArray>;
  filled.private_data = data.release();
  *out = filled;
}

void fill_exported_schema(const std::string& name, const DataType& type, std::int64_t flags,
                          const Metadata& metadata, ArrowSchema* out) {
  auto data = std::make_unique<ExportedSchema>();
  data->format = format_string(type);
  data->name = name;
  data->metadata = encode_metadata(metadata);
  data->children.structs.resize(type.children.size());
  for (std::size_t i = 0; i < type.children.size(); ++i) {
    const Field& child = type.children[i];
    std::int64_t child_flags = child.nullable ? ARROW_FLAG_NULLABLE : 0;
    if (child.type.id == TypeId::Map && child.type.keys_sorted) child_flags |= ARROW_FLAG_MAP_KEYS_SORTED;
    fill_exported_schema(child.name, child.type, child_flags, child.metadata, &data->children.structs[i]);
  }
  data->children.point_at_structs();

  ArrowSchema filled{};
  filled.format = data->format.c_str();
  filled.name = data->name.c_str();
  filled.metadata = data->metadata.empty() ? nullptr : data->metadata.data();
  filled.flags = flags;
  filled.n_children = static_cast<std::int64_t>(data->children.pointers.size());
  filled.children = data->children.pointers.empty() ? nullptr : data->children.pointers.data();
  filled.dictionary = nullptr;
  filled.release = &release_exported<ExportedSchema, ArrowSchema>;
  filled.private_data = data.release();
  *out = filled;
}

bool export_schema_tree(const std::string& name, const DataType& type, std::int64_t flags,
                        const Metadata& metadata, ArrowSchema* out) {
  ArrowSchema built{};
  try {
    fill_exported_schema(name, type, flags, metadata, &built);
  } catch (const std::bad_alloc&) {
    return false;
  }
  *out = built;
  return true;
}

}  // namespace

void export_array(OwnedArray array, ArrowArray* out) { fill_exported_array(std::move(array), out); }

bool export_field(const Field& field, ArrowSchema* out) {
  std::int64_t flags = field.nullable ? ARROW_FLAG_NULLABLE : 0;
  if (field.type.id == TypeId::Map && field.type.keys_sorted) flags |= ARROW_FLAG_MAP_KEYS_SORTED;
  return export_schema_tree(field.name, field.type, flags, field.metadata, out);
}

bool export_data_type(const DataType& type, ArrowSchema* out) { return export_schema_tree("", type, 0, {}, out); }

}  // namespace ringloom::formats
