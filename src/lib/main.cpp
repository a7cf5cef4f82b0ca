/*
 * Runs app_main and makes its result the process exit code.
 */
#include "src/lib/app_start.h"

int main() {
  return quvo::shell::app_main();
}
