/*
 * Hands the command line to app_main and exits with its result.
 */
#include "lib/app/app_main.h"

int main(int argc, char** argv) { return ondrix::app_main(argc, argv); }
