#include "host/app_main.h"

int main(int argc, char** argv) { rv::host::app_main(argc, argv); }
