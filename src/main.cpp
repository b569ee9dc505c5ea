/*
 * Hands control to run() and makes its result the exit code.
 */
#include "app/run.hpp"

int main() { return quorvia::app::run(); }
