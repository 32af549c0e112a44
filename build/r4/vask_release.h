#pragma once
// Host release setting: R4 (from Rev.15c on).
namespace vask::release {
inline constexpr bool is_r5 = false;
inline constexpr int minimum_host_version = 30303;
inline constexpr const char* library_name = "VASK_R4_ver3";
}  // namespace vask::release
