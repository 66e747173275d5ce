/* The floor of a console command's start-up: a program that prints a line. */
#include <stdio.h>

int main(void) {
    puts("hello");
    return 0;
}
