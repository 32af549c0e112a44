#pragma once
// Limits of our host's scene that readers and writers of scenes share.

namespace vhost {

// A shape lies at most this many levels below the top part (the top's sons
// are one level down). Enforced wherever a shape gets a parent, so every
// scene our host holds can be saved and loaded again, and walks of the tree
// stay shallow.
inline constexpr int max_depth = 256;

}  // namespace vhost
