// karvo-host: flies Karvo scenarios in the headless host. See Cli.h.
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "Cli.h"

int main(int argc, char** argv) {
    return karvo::runner::runCli(argc, argv, std::cout, std::cerr, isatty(fileno(stdout)) != 0);
}
