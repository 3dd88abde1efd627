/* Makes a System V area as a local attacker would: under KEY, with the
 * bytes read from standard input, owner-only, then handed to the user UID
 * with IPC_SET (the system keeps the maker as the area's creator):
 *   forge_area KEY UID <bytes */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: forge_area KEY UID <bytes\n");
    return 2;
  }
  static char bytes[1 << 24];
  size_t n = fread(bytes, 1, sizeof bytes, stdin);
  int id = shmget((key_t)strtoll(argv[1], NULL, 10), n, IPC_CREAT | IPC_EXCL | 0600);
  if (id < 0) {
    perror("shmget");
    return 1;
  }
  char* area = shmat(id, NULL, 0);
  if (area == (void*)-1) {
    perror("shmat");
    return 1;
  }
  memcpy(area, bytes, n);
  shmdt(area);
  struct shmid_ds ds;
  if (shmctl(id, IPC_STAT, &ds) != 0) {
    perror("shmctl IPC_STAT");
    return 1;
  }
  ds.shm_perm.uid = (uid_t)strtoul(argv[2], NULL, 10);
  if (shmctl(id, IPC_SET, &ds) != 0) {
    perror("shmctl IPC_SET");
    return 1;
  }
  return 0;
}
