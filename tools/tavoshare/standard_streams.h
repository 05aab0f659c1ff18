#pragma once
/* The command's standard streams are set up when a command first uses them (tavocli::Out(),
 * Err(), In() in output.h), not at every start. <iostream> puts a static initialiser of the
 * streams into each file that includes it (CLI11 includes it), and a run that prints its one
 * line through the C library's stdout needs none of them (a bare --version then builds no C++
 * locale either: 0.07 ms and 5 page faults of such a run). The command's files are compiled with
 * this header in front (CMakeLists.txt). With libstdc++ it declares the streams as <iostream>
 * does, without the initialiser, includes CLI11, which names them in its own code, and then
 * poisons the names: a direct use of std::cout in the command, which would find the stream not
 * set up, fails to compile. */
#include <cstddef>
#if defined(__GLIBCXX__) && !defined(_GLIBCXX_IOSTREAM)
#define _GLIBCXX_IOSTREAM 1
#include <istream>
#include <ostream>
namespace std {
extern istream cin;
extern ostream cout;
extern ostream cerr;
extern ostream clog;
}  // namespace std
#include <CLI/CLI.hpp>
/* For output.cpp's Out(), Err() and In(): defined before the names are poisoned. */
#define TAVO_STANDARD_OUT std::cout
#define TAVO_STANDARD_ERR std::cerr
#define TAVO_STANDARD_IN std::cin
#pragma GCC poison cout cerr cin clog
#else
#include <iostream>
#define TAVO_STANDARD_OUT std::cout
#define TAVO_STANDARD_ERR std::cerr
#define TAVO_STANDARD_IN std::cin
#endif
