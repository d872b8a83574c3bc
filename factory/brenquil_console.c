// brenquil_console: the board configuration store's console tool.
#include "brenquil.h"

int main(int argc, char** argv) {
  brenquil_cmd(argc, argv);
  return 0;
}
