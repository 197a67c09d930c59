#include "startup.h"

int main(int argc, char** argv) { qb::run(argc, argv); }
