/* MORVA user exits: the routines a site module may define.
 *
 * Build a shared library that defines any of these routines and name it in the
 * environment variable MORVA_EXITS; each routine it defines replaces MORVA's own.
 *   cc -shared -fPIC $(pkg-config --cflags morva-user-exits) -o exits.so exits.c
 *
 * Copyright (c) 2026 The MORVA developers. MIT licence (see LICENSE).
 */
#ifndef MORVA_USER_EXITS_H
#define MORVA_USER_EXITS_H

#ifdef __cplusplus
extern "C" {
#endif

/* The input of a name that begins with ':'. Stores the next record, at most room
 * bytes with its closing NUL, at destination and returns the text's length + 1,
 * or -1 at the end of the data. */
int morva_user_input(char* destination, int room);

/* The output of a name that begins with ':'. length > 0: a record of that many
 * bytes; 0: a NUL-ended text; -1 or a null record: the end of the output. */
void morva_user_output(const char* record, int length);

/* The orders of the key types X, Y and Z: a negative number when key x comes
 * before key y in ascending order, 0 when they are equal, a positive number
 * when x comes after y. length is the key's length in bytes. */
int morva_user_compare_x(const unsigned char* x, const unsigned char* y, int length);
int morva_user_compare_y(const unsigned char* x, const unsigned char* y, int length);
int morva_user_compare_z(const unsigned char* x, const unsigned char* y, int length);

#ifdef __cplusplus
}
#endif

#endif
