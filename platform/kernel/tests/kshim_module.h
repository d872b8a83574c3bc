/* A small module of the shim's own tests: parameters, entry points, two
 * mutexes taken in either order, a kernel thread and 64-bit division. */
#ifndef KSHIM_MODULE_H
#define KSHIM_MODULE_H
#include <linux/types.h>
#ifdef __cplusplus
extern "C" {
#endif
extern int sample_level;
extern bool sample_flag;
extern unsigned char sample_byte;
extern unsigned short sample_ushort;
extern int sample_inits;
struct mutex;
struct mutex *sample_lock_a(void);
void sample_take_ab(void (*between)(void));
void sample_take_ba(void (*between)(void));
int sample_thread_run(int loops);
u64 sample_do_div(u64 n, u32 base, u32 *rem);
void sample_pin(void);
void sample_unpin(void);
#ifdef __cplusplus
}
#endif
#endif
