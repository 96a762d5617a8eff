/*
 * Process entry point that forwards its arguments to main_entry.
 */
#include "app/startup.h"

int main(int argc, char** argv) { return zelk::app::main_entry(argc, argv); }
