#ifndef APPLICATION_H
#define APPLICATION_H

#ifndef TESSAVO_LAYER_APP
#error "app/application.h: only targets that link tessavo_app include it"
#endif

// The program: one window and the event loop. Returns the loop's exit code.
int runTessavo(int argc, char *argv[]);

#endif
