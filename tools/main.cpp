#include <iostream>

#include "tools/cli.h"

int main(int argc, char** argv) { return vask::tool::run_vask(argc, argv, std::cout, std::cerr); }
