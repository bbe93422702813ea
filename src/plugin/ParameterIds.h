#pragma once

// The three parameters' IDs and display names, in host order. The IDs are also the saved state's
// attribute names and the last part of the LV2 properties' URIs; hosts store them in projects, so
// they never change. The host shows the Ratio knob's parameter as "Snap".
namespace tolvarine::params
{
struct Parameter
{
    const char* id;
    const char* name;
};

inline constexpr Parameter enable{"dbEnable", "Enable"};
inline constexpr Parameter depth{"dbDepth", "Depth"};
inline constexpr Parameter ratio{"dbRatio", "Snap"};
} // namespace tolvarine::params
