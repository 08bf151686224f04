/*
 * Passes the command line to app::run; main then returns 0.
 */
#include "app/start.hpp"

int main(int argc, char** argv) { app::run(argc, argv); }
