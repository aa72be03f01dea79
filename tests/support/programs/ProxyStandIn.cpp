// Plays the agent's network-DLP proxy for the IPC peer checks, which know the
// proxy by its executable: built as "sslsplit" beside the test programs, as the
// proxy lies beside the agent. Waits until it is killed.
#include <unistd.h>

int main() {
  for (;;) pause();
}
