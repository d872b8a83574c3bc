// quibra_dumper: started by an in-process crash catcher, with its request on
// standard input; no arguments.
#include "dumper_main.h"

int main() { return dumper_main(); }
