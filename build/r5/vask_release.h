#pragma once
// Host release setting: R5.
namespace vask::release {
inline constexpr bool is_r5 = true;
inline constexpr int minimum_host_version = 32000;
inline constexpr const char* library_name = "VASK_R5_ver3";
}  // namespace vask::release
