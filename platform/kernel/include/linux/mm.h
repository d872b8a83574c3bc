/*
 * Gives the page size as an unsigned long byte count.
 */
#ifndef TVN_SHIM_LINUX_MM_H
#define TVN_SHIM_LINUX_MM_H
#define PAGE_SIZE 4096UL
#endif
