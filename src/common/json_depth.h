#pragma once
// How deep arrays and objects may nest in any JSON the program reads, the
// outermost counting as level 1. A reader refuses the first container past it
// at once, so that nothing from outside holds a stack, or a tree, that deep.

namespace ruri {

inline constexpr int kMaxJsonDepth = 127;

}  // namespace ruri
