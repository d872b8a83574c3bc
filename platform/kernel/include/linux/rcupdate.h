/* RCU: the shim's readers are the spinlock sections; synchronize_rcu may sleep. */
#ifndef TVN_SHIM_LINUX_RCUPDATE_H
#define TVN_SHIM_LINUX_RCUPDATE_H
#ifdef __cplusplus
extern "C" {
#endif
void synchronize_rcu(void);
#ifdef __cplusplus
}
#endif
#endif
