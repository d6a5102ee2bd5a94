// libFuzzer target: the options reader on arbitrary bytes. Beyond the sanitizers' checks it traps
// when a failure message lacks its position suffix or its position cannot lie in the text (column 0
// belongs to the empty text alone).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <variant>

#include "options.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto result = ringloom::parse_options_json(text);
  if (const auto* error = std::get_if<ringloom::OptionsJsonError>(&result)) {
    const std::size_t at = error->message.rfind(" at line ");
    if (at == std::string::npos || at == 0) __builtin_trap();
    unsigned long line = 0;
    unsigned long column = 0;
    if (std::sscanf(error->message.c_str() + at, " at line %lu column %lu", &line, &column) != 2) __builtin_trap();
    if (line == 0 || column > size || (column == 0) != (size == 0)) __builtin_trap();
  }
  return 0;
}
