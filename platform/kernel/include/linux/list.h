/* Doubly linked lists, as the kernel's. */
#ifndef TVN_SHIM_LINUX_LIST_H
#define TVN_SHIM_LINUX_LIST_H
#include <linux/kernel.h>
/* Lists are circular: the head is a node with no entry around it, and an empty head points to
   itself, so adding and removing need no NULL tests. */
struct list_head {
  struct list_head *next, *prev;
};
#define LIST_HEAD_INIT(name) {&(name), &(name)}
#define LIST_HEAD(name) struct list_head name = LIST_HEAD_INIT(name)
static inline void INIT_LIST_HEAD(struct list_head *l) { l->next = l->prev = l; }
/* prev and next must be neighbours; on an empty list both are the head. */
static inline void __list_add(struct list_head *n, struct list_head *prev, struct list_head *next) {
  next->prev = n;
  n->next = next;
  n->prev = prev;
  prev->next = n;
}
static inline void list_add(struct list_head *n, struct list_head *head) { __list_add(n, head, head->next); }
/* Adding A then B gives A, B here but B, A with list_add. */
static inline void list_add_tail(struct list_head *n, struct list_head *head) { __list_add(n, head->prev, head); }
/* Leaves e with NULL links, so a second list_del would dereference NULL; after list_del_init it is
   harmless. */
static inline void list_del(struct list_head *e) {
  e->next->prev = e->prev;
  e->prev->next = e->next;
  e->next = e->prev = NULL;
}
static inline void list_del_init(struct list_head *e) {
  e->next->prev = e->prev;
  e->prev->next = e->next;
  INIT_LIST_HEAD(e);
}
static inline int list_empty(const struct list_head *h) { return h->next == h; }
#define list_entry(ptr, type, member) container_of(ptr, type, member)
/* On an empty list this is computed from the head itself, so test list_empty first. */
#define list_first_entry(ptr, type, member) list_entry((ptr)->next, type, member)
#define list_last_entry(ptr, type, member) list_entry((ptr)->prev, type, member)
#define list_for_each(pos, head) for (pos = (head)->next; pos != (head); pos = pos->next)
/* n is read before the body runs, so the body may delete pos, but not n. */
#define list_for_each_safe(pos, n, head) \
  for (pos = (head)->next, n = pos->next; pos != (head); pos = n, n = pos->next)
#define list_for_each_entry(pos, head, member)                                   \
  for (pos = list_entry((head)->next, __typeof__(*pos), member); &pos->member != (head); \
       pos = list_entry(pos->member.next, __typeof__(*pos), member))
#define list_for_each_entry_safe(pos, n, head, member)                           \
  for (pos = list_entry((head)->next, __typeof__(*pos), member),                 \
      n = list_entry(pos->member.next, __typeof__(*pos), member);                \
       &pos->member != (head); pos = n, n = list_entry(n->member.next, __typeof__(*n), member))
#endif
