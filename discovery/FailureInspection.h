// What a caught failure says about itself. The listener's error event and the program's error
// display both read a failure through InspectFailure, so both name it alike.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

// One failure of a chain of nested failures (std::nested_exception), as it describes itself, and
// the failure it wraps.
struct TFailureLink {
  // ClassName() for the endpoint's own kinds, the demangled type (e.g. "std::runtime_error") for
  // any other standard exception, NonStandardFailureKind for anything else thrown.
  std::string kind;
  std::u16string message;      // Message(), what() read as UTF-8, or empty for a non-standard one
  std::uintptr_t address = 0;  // CodeAddress() for the endpoint's own kinds, else 0 (unknown)
  std::exception_ptr inner;    // the failure it wraps, or none
};

// The kind of a thrown object that is no std::exception: it has no class name of its own, so it
// takes the name of the most general kind of failure, the one every named kind refines.
inline constexpr char NonStandardFailureKind[] = "Exception";

// Reads kind, message, address and wrapped failure of `failure`; all empty for none.
TFailureLink InspectFailure(const std::exception_ptr& failure);
