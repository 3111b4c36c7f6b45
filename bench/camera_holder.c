/* Holds a GigE camera as another program would, until it is ended: for the
 * benchmark of a write to a held camera.
 *   camera_holder ADDRESS   (prints "holding" once it controls the camera) */
#include <arv.h>

#include <signal.h>
#include <stdio.h>

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    /* Waited for below, so that an ended holder lets go of the camera at once
     * and the next one can take it. */
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGINT);
    sigprocmask(SIG_BLOCK, &ending, NULL);
    GError *error = NULL;
    ArvDevice *device = arv_open_device(argv[1], &error);
    if (!device || !arv_gv_device_is_controller(ARV_GV_DEVICE(device))) {
        fprintf(stderr, "camera_holder: %s\n", error ? error->message : "no control");
        return 1;
    }
    puts("holding");
    fflush(stdout);
    int signal = 0;
    sigwait(&ending, &signal);
    g_object_unref(device);
    return 0;
}
