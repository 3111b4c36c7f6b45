#ifndef APPLICATION_H
#define APPLICATION_H

// The program: one window and the event loop. Returns the loop's exit code.
int runTessavo(int argc, char *argv[]);

#endif
