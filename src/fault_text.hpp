// The fixed text that every entry point reports for a fault of the engine.
#pragma once

namespace ringloom {

// Carried by the Python path's RuntimeError and by the Panic error of the Arrow path.
inline constexpr const char* kEngineFaultText = "a fault occurred in the polygonizer core";

}  // namespace ringloom
