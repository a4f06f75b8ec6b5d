// The targets that build the precompiled headers (cmake/ToviPrecompiledHeaders.cmake)
// need a source of their own; it holds nothing.
