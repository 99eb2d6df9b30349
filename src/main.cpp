// Process entry: placeholder until the run sequence lands.
#include <cstdio>

int main() {
  std::puts("korvo 2.5.0");
  return 0;
}
