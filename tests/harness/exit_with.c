/* A program that ends as a test program does, for the tests of the
 * emulator scripts:
 *   exit_with STATUS [MARKER]
 * prints a line naming STATUS and exits with it.  With MARKER, only the
 * run that finds no file MARKER does so, after creating it and printing
 * GoogleTest's closing "[  PASSED  ]" line; a later run prints that line
 * and exits 0, as a test program that passes does when it is run again. */
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: exit_with STATUS [MARKER]\n");
    return 2;
  }
  int status = atoi(argv[1]);
  if (argc > 2) {
    FILE *marker = fopen(argv[2], "r");
    if (marker) {
      fclose(marker);
      puts("[  PASSED  ] 1 test.");
      return 0;
    }
    marker = fopen(argv[2], "w");
    if (!marker) {
      perror(argv[2]);
      return 2;
    }
    fclose(marker);
    puts("[  PASSED  ] 1 test.");
  }
  printf("exit_with: exiting with status %d\n", status);
  fflush(stdout);
  return status;
}
