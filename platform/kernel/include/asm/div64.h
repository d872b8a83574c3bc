#ifndef TVN_SHIM_ASM_DIV64_H
#define TVN_SHIM_ASM_DIV64_H
#include <linux/types.h>
/* do_div(n, base): n becomes n / base; evaluates to the remainder. */
#define do_div(n, base)                       \
  ({                                          \
    u32 tvn_base_ = (base);                   \
    u32 tvn_rem_ = (u32)((n) % tvn_base_);    \
    (n) = (n) / tvn_base_;                    \
    tvn_rem_;                                 \
  })
#endif
