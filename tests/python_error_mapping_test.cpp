// The binding's error table and the engine fault guard: plain C++, tested without an interpreter.
#include "python/error_mapping.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <stdexcept>
#include <string>

#include "engine_guard.hpp"
#include "utils/parallel.hpp"

namespace {

using ringloom::ErrorKind;
using ringloom::Fault;
using ringloom::PolygonizeError;
using ringloom::Result;
using ringloom::kEngineFaultText;
using ringloom::kOutOfMemoryText;
using ringloom::python::map_error;
using ringloom::python::PythonClass;
using ringloom::run_guarded;

// One row of the table: the error built in C++, the Python class it must map to, and the exact
// message expected after mapping.
struct MappingCase {
  const char* name;
  PolygonizeError error;
  PythonClass python_class;
  std::string message;
};

// Builds an error of the given kind that carries t as its text, so most rows expect that same text
// back as the message.
PolygonizeError text(ErrorKind kind, std::string t) { return PolygonizeError::with_text(kind, std::move(t)); }

class ErrorMapping : public ::testing::TestWithParam<MappingCase> {};

// Both the class and the message are compared, so a row fails if either the kind-to-class table or
// the carried text changes on the way to Python.
TEST_P(ErrorMapping, RaisesTheClassWithTheCarriedText) {
  const auto mapped = map_error(GetParam().error);
  EXPECT_EQ(mapped.python_class, GetParam().python_class);
  EXPECT_EQ(mapped.message, GetParam().message);
}

// A reason with quotes, backslashes and line breaks reaches Python unchanged (no debug escaping).
const std::string kAwkward = "say \"hi\" \\ and\nmore\r\t";

// Every ErrorKind gets a row; ArrowError and NullPointer both expect ValueError, and an empty text
// must come back as an empty message. Panic rows expect RuntimeError whatever their text, yet
// out_of_memory_error, whose kind the checks below show to be Panic, expects MemoryError, so the
// mapping depends on more than the kind.
INSTANTIATE_TEST_SUITE_P(
    EveryKind, ErrorMapping,
    ::testing::Values(
        MappingCase{"InvalidArgumentType", PolygonizeError::invalid_argument_type("x", "Float64", "Int32"),
                    PythonClass::PolygonizeTypeError, "Invalid argument type for x: expected Float64, got Int32"},
        MappingCase{"InvalidBufferShape", text(ErrorKind::InvalidBufferShape, "stride must be 2 or 3"),
                    PythonClass::PolygonizeTypeError, "stride must be 2 or 3"},
        MappingCase{"InvalidGeometry", text(ErrorKind::InvalidGeometry, kAwkward), PythonClass::PolygonizeGeometryError,
                    kAwkward},
        MappingCase{"UnsupportedOptionCombination", text(ErrorKind::UnsupportedOptionCombination, kAwkward),
                    PythonClass::PolygonizeOptionsError, kAwkward},
        MappingCase{"TopologyFailure", text(ErrorKind::TopologyFailure, "Polygonization error: x"),
                    PythonClass::PolygonizeTopologyError, "Polygonization error: x"},
        MappingCase{"InternalInvariantViolation", text(ErrorKind::InternalInvariantViolation, kAwkward),
                    PythonClass::RuntimeError, kAwkward},
        MappingCase{"ArrowError", text(ErrorKind::ArrowError, "bad schema"), PythonClass::ValueError, "bad schema"},
        MappingCase{"NullPointer", text(ErrorKind::NullPointer, ""), PythonClass::ValueError, ""},
        MappingCase{"Panic", text(ErrorKind::Panic, std::string(kEngineFaultText)), PythonClass::RuntimeError,
                    std::string(kEngineFaultText)},
        MappingCase{"PanicOfAnOtherText", text(ErrorKind::Panic, kAwkward), PythonClass::RuntimeError, kAwkward},
        MappingCase{"OutOfMemory", ringloom::out_of_memory_error(), PythonClass::MemoryError,
                    std::string(kOutOfMemoryText)}),
    [](const auto& info) { return std::string(info.param.name); });

// Shared check for a guarded call that faulted: the result is an error of kind Panic with exactly
// kEngineFaultText, so the thrown message never reaches the caller, and it maps to RuntimeError.
// ASSERT_FALSE returns before error() is read on a success.
void expect_core_fault(const Result<int>& outcome) {
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().kind, ErrorKind::Panic);
  EXPECT_EQ(outcome.error().text, kEngineFaultText);
  EXPECT_EQ(map_error(outcome.error()).python_class, PythonClass::RuntimeError);
}

// run_guarded must hand back a value and an error value untouched; only thrown exceptions are
// rewritten.
TEST(EngineGuard, PassesValuesAndErrorValuesThrough) {
  EXPECT_EQ(run_guarded([] { return Result<int>(5); }).value(), 5);
  const auto error = text(ErrorKind::TopologyFailure, "kept");
  EXPECT_EQ(run_guarded([&] { return Result<int>(error); }).error(), error);
}

TEST(EngineGuard, TurnsAFaultOnTheCallingThreadIntoTheFixedPanic) {
  expect_core_fault(run_guarded([]() -> Result<int> { throw Fault("ring walk does not close: internal detail"); }));
}

// The fault is thrown inside par_for_index at index 7777 of 10000, and the guard must still
// deliver the fixed panic on the calling thread; ran is checked only to be above zero, showing the
// body did run.
TEST(EngineGuard, TurnsAFaultOnAWorkerIntoTheFixedPanic) {
  std::atomic<int> ran{0};
  expect_core_fault(run_guarded([&]() -> Result<int> {
    ringloom::utils::par_for_index(10000, [&](std::size_t i) {
      ran.fetch_add(1, std::memory_order_relaxed);
      if (i == 7777) throw Fault("worker fault");
    });
    return 0;
  }));
  EXPECT_GT(ran.load(), 0);
}

// Neither a thrown non-exception value such as an int nor a standard exception unrelated to memory
// is passed through; both become the fixed panic.
TEST(EngineGuard, TurnsAnyOtherExceptionIntoTheFixedPanic) {
  expect_core_fault(run_guarded([]() -> Result<int> { throw 42; }));
  expect_core_fault(run_guarded([]() -> Result<int> { throw std::length_error("vector too long"); }));
}

// Counterpart of expect_core_fault for memory exhaustion: the kind is still Panic, but the text is
// kOutOfMemoryText, is_out_of_memory recognises it and the class is MemoryError rather than
// RuntimeError.
void expect_out_of_memory(const Result<int>& outcome) {
  ASSERT_FALSE(outcome.ok());
  EXPECT_TRUE(ringloom::is_out_of_memory(outcome.error()));
  EXPECT_EQ(outcome.error().kind, ErrorKind::Panic);
  EXPECT_EQ(outcome.error().text, kOutOfMemoryText);
  EXPECT_EQ(map_error(outcome.error()).python_class, PythonClass::MemoryError);
}

// std::bad_array_new_length derives from std::bad_alloc, so both are expected to count as running
// out of memory.
TEST(EngineGuard, TurnsRunningOutOfMemoryOnTheCallingThreadIntoTheOutOfMemoryError) {
  expect_out_of_memory(run_guarded([]() -> Result<int> { throw std::bad_alloc(); }));
  expect_out_of_memory(run_guarded([]() -> Result<int> { throw std::bad_array_new_length(); }));
}

// As with the worker fault above, a std::bad_alloc at index 4321 on a worker must reach the caller
// as the out-of-memory error, not the generic panic.
TEST(EngineGuard, TurnsRunningOutOfMemoryOnAWorkerIntoTheOutOfMemoryError) {
  expect_out_of_memory(run_guarded([]() -> Result<int> {
    ringloom::utils::par_for_index(10000, [](std::size_t i) {
      if (i == 4321) throw std::bad_alloc();
    });
    return 0;
  }));
}

// Neither the generic panic nor an error that has kOutOfMemoryText but a kind other than Panic may
// match, so both kind and text take part in the check.
TEST(EngineGuard, TheOutOfMemoryErrorIsNoOtherPanic) {
  EXPECT_FALSE(ringloom::is_out_of_memory(ringloom::panic_to_error()));
  EXPECT_FALSE(ringloom::is_out_of_memory(text(ErrorKind::InternalInvariantViolation, std::string(kOutOfMemoryText))));
}

}  // namespace
