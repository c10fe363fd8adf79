// The natjoin executable: hands the command line to the library.
#include <iostream>

#include "run.h"

int main(int argc, char** argv) { return natjoin::run(argc, argv, std::cout, std::cerr); }
