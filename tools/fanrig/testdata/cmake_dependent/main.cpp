/*
 * Prints the greeting defined in another source file, then exits with zero.
 */
#include <iostream>

const char* Greeting();

int main() {
  std::cout << Greeting() << '\n';
  return 0;
}
