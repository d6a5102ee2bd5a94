// The options document the tests start from, examples/data/options.json (every option given, each at
// its preset value), and edits of its text by member name, so a test that needs other values derives
// them from the one document instead of spelling out a copy.
#pragma once

#include <cstddef>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ringloom::testing {

// The fixture's text, read once. Throws std::runtime_error when the file cannot be read.
inline const std::string& options_fixture() {
  static const std::string text = [] {
    const char* path = RINGLOOM_SOURCE_DIR "/examples/data/options.json";
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(std::string("cannot read the options fixture ") + path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }();
  return text;
}

// Half-open byte range of a JSON value in a document.
struct JsonSpan {
  std::size_t begin;
  std::size_t end;
};

// The end of the JSON value starting at `at`: past a string's closing quote, past the bracket that
// closes an object or array, or at the first separator after a number or literal.
inline std::size_t json_value_end(std::string_view doc, std::size_t at) {
  int depth = 0;
  std::size_t i = at;
  while (i < doc.size()) {
    const char c = doc[i];
    if (c == '"') {
      for (++i; i < doc.size() && doc[i] != '"'; ++i)
        if (doc[i] == '\\') ++i;
      ++i;
      if (depth == 0) return i;
      continue;
    }
    if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (depth == 0) return i;
      if (--depth == 0) return i + 1;
    } else if (depth == 0 && (c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r')) {
      return i;
    }
    ++i;
  }
  return i;
}

// `name` in double quotes, as a key appears in the text.
inline std::string quoted_key(std::string_view name) {
  std::string key(1, '"');
  key.append(name);
  key += '"';
  return key;
}

// Where the value of a member sits in `doc`. `path` names the member and the objects holding it,
// outermost first; each name is the first key so spelled (followed by a colon) inside the value of
// the one before. Meant for the fixture and edits of it, whose strings hold no quoted key names.
// Throws std::invalid_argument when a name is not found.
inline JsonSpan member_value(std::string_view doc, std::initializer_list<std::string_view> path) {
  JsonSpan within{0, doc.size()};
  for (const std::string_view name : path) {
    const std::string key = quoted_key(name);
    std::size_t at = within.begin;
    for (;;) {
      at = doc.find(key, at);
      if (at == std::string_view::npos || at >= within.end)
        throw std::invalid_argument("no member " + key + " in the options document");
      at += key.size();
      const std::size_t colon = doc.find_first_not_of(" \t\r\n", at);
      if (colon != std::string_view::npos && doc[colon] == ':') {
        const std::size_t value = doc.find_first_not_of(" \t\r\n", colon + 1);
        if (value == std::string_view::npos) throw std::invalid_argument("member " + key + " has no value");
        within = {value, json_value_end(doc, value)};
        break;
      }
    }
  }
  return within;
}

// `doc` with the value of the member at `path` replaced by the JSON text `value`.
inline std::string with_member(std::string doc, std::initializer_list<std::string_view> path,
                               std::string_view value) {
  const JsonSpan span = member_value(doc, path);
  return doc.replace(span.begin, span.end - span.begin, value);
}

// `doc` without the member at `path`: its key, value and the comma that separated it from the member
// before it (or, for an object's first member, from the member after it).
inline std::string without_member(std::string doc, std::initializer_list<std::string_view> path) {
  const JsonSpan value = member_value(doc, path);
  const std::string key = quoted_key(*(path.end() - 1));
  const std::size_t key_begin = doc.rfind(key, value.begin);
  const std::size_t before = doc.find_last_not_of(" \t\r\n", key_begin - 1);
  if (doc[before] == ',') return doc.erase(before, value.end - before);
  const std::size_t after = doc.find_first_not_of(" \t\r\n", value.end);
  const std::size_t end = after != std::string::npos && doc[after] == ',' ? after + 1 : value.end;
  return doc.erase(key_begin, end - key_begin);
}

}  // namespace ringloom::testing
