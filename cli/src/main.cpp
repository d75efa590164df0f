#include <cstdio>
int main() { std::fputs("corv\n", stdout); return 0; }
