/*
 * The platform's dvb-core frontend form, on top of the real uapi
 * <linux/dvb/frontend.h>. It differs from mainline: info carries the
 * frontend type, delsys holds 32 systems, the operations end with
 * set_property/get_property, and the tuner operations end with get_strength.
 * The same header serves kbuild and the user-space build.
 */
#ifndef TVNDVB_DVB_FRONTEND_H
#define TVNDVB_DVB_FRONTEND_H

#include <linux/dvb/frontend.h>
#include <linux/stddef.h>
#include <linux/types.h>

#ifdef __cplusplus
/* C++ and C11 spell the compile-time check differently; one name lets the layout checks at the end
   build in both. */
#define TVNDVB_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
extern "C" {
#else
#define TVNDVB_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

#define TVNDVB_MAX_DELSYS 32

struct dvb_frontend;
struct dvb_adapter;
struct analog_parameters;

/* Delivery-system value that leaves the current system (property 17). */
#define TVNDVB_SYS_LEAVE 254

enum dvbfe_algo {
  DVBFE_ALGO_HW = 1 << 0,
  DVBFE_ALGO_SW = 1 << 1,
  DVBFE_ALGO_CUSTOM = 1 << 2,
  /* Shifting a signed 1 into bit 31 is not defined in C, so the shift is unsigned and the cast
     brings the value back into int range, as a negative number. */
  DVBFE_ALGO_RECOVERY = (int)(1u << 31),
};

enum dvbfe_search {
  DVBFE_ALGO_SEARCH_SUCCESS = 1 << 0,
  DVBFE_ALGO_SEARCH_ASLEEP = 1 << 1,
  DVBFE_ALGO_SEARCH_FAILED = 1 << 2,
  DVBFE_ALGO_SEARCH_INVALID = 1 << 3,
  DVBFE_ALGO_SEARCH_AGAIN = 1 << 4,
  DVBFE_ALGO_SEARCH_ERROR = (int)(1u << 31),
};

struct dvb_frontend_internal_info {
  char name[128];
  /* Has to start at byte 128, directly after name; a check at the end fails the build if a field
     is put between them. */
  enum fe_type type;
  u32 frequency_min_hz;
  u32 frequency_max_hz;
  u32 frequency_stepsize_hz;
  u32 frequency_tolerance_hz;
  u32 symbol_rate_min;
  u32 symbol_rate_max;
  u32 symbol_rate_tolerance;
  enum fe_caps caps;
};

struct dvb_tuner_info {
  char name[128];
  u32 frequency_min_hz;
  u32 frequency_max_hz;
  u32 frequency_step_hz;
  u32 bandwidth_min;
  u32 bandwidth_max;
  u32 bandwidth_step;
};

/* Property cache of a frontend (the fields the drivers read and fill). */
struct dtv_frontend_properties {
  /* Hz for terrestrial and cable systems, kHz for satellite ones, as in the DVB API. */
  u32 frequency;
  enum fe_modulation modulation;
  enum fe_sec_voltage voltage;
  enum fe_sec_tone_mode sectone;
  enum fe_spectral_inversion inversion;
  enum fe_code_rate fec_inner;
  enum fe_transmit_mode transmission_mode;
  u32 bandwidth_hz;
  enum fe_guard_interval guard_interval;
  enum fe_hierarchy hierarchy;
  u32 symbol_rate;
  enum fe_code_rate code_rate_HP;
  enum fe_code_rate code_rate_LP;
  enum fe_pilot pilot;
  enum fe_rolloff rolloff;
  enum fe_delivery_system delivery_system;
  u32 stream_id;
  u32 scrambling_sequence_index;
  u32 lna;
  /* Each statistic is a short list of values, each with its own scale that can also mark it as not
     available, so a driver must set len and scale as well as the number. */
  struct dtv_fe_stats strength;
  struct dtv_fe_stats cnr;
  /* Error and count fields work in pairs: the rate is error divided by count, so 5 errors in
     1000000 bits are 5e-6. */
  struct dtv_fe_stats pre_bit_error;
  struct dtv_fe_stats pre_bit_count;
  struct dtv_fe_stats post_bit_error;
  struct dtv_fe_stats post_bit_count;
  struct dtv_fe_stats block_error;
  struct dtv_fe_stats block_count;
};

struct dvb_frontend_tune_settings {
  int min_delay_ms;
  int step_size;
  int max_drift;
  struct dtv_frontend_properties parameters;
};

/* Compiled drivers reach these callbacks by offset, so the slot order is a binary contract.
   Adding, removing or moving a slot shifts what follows, including the analog operations and the
   property callbacks of dvb_frontend_ops, which holds this struct by value. */
struct dvb_tuner_ops {
  struct dvb_tuner_info info;
  void (*release)(struct dvb_frontend *fe);
  int (*init)(struct dvb_frontend *fe);
  int (*sleep)(struct dvb_frontend *fe);
  int (*suspend)(struct dvb_frontend *fe);
  int (*resume)(struct dvb_frontend *fe);
  /* Gets no tuning data as an argument: the request is in fe->dtv_property_cache, which must be
     filled before the call. */
  int (*set_params)(struct dvb_frontend *fe);
  int (*set_analog_params)(struct dvb_frontend *fe, struct analog_parameters *p);
  int (*set_config)(struct dvb_frontend *fe, void *priv_cfg);
  int (*get_frequency)(struct dvb_frontend *fe, u32 *frequency);
  int (*get_bandwidth)(struct dvb_frontend *fe, u32 *bandwidth);
  int (*get_if_frequency)(struct dvb_frontend *fe, u32 *frequency);
  int (*get_status)(struct dvb_frontend *fe, u32 *status);
  int (*get_rf_strength)(struct dvb_frontend *fe, u16 *strength);
  int (*get_afc)(struct dvb_frontend *fe, s32 *afc);
  int (*calc_regs)(struct dvb_frontend *fe, u8 *buf, int buf_len);
  int (*set_frequency)(struct dvb_frontend *fe, u32 frequency);
  int (*set_bandwidth)(struct dvb_frontend *fe, u32 bandwidth);
  /* Signed, unlike get_rf_strength, so negative levels can be returned. It must stay the last
     slot. */
  int (*get_strength)(struct dvb_frontend *fe, s16 *strength);
};

struct analog_demod_info {
  char *name;
};

struct analog_demod_ops {
  struct analog_demod_info info;
  void (*set_params)(struct dvb_frontend *fe, struct analog_parameters *params);
  int (*has_signal)(struct dvb_frontend *fe, u16 *signal);
  int (*get_afc)(struct dvb_frontend *fe, s32 *afc);
  void (*tuner_status)(struct dvb_frontend *fe);
  void (*standby)(struct dvb_frontend *fe);
  void (*release)(struct dvb_frontend *fe);
  int (*i2c_gate_ctrl)(struct dvb_frontend *fe, int enable);
  int (*set_config)(struct dvb_frontend *fe, void *priv_cfg);
};

struct dvb_frontend_ops {
  struct dvb_frontend_internal_info info;
  /* One byte per system; an entry of 0 is SYS_UNDEFINED in the uapi header. */
  u8 delsys[TVNDVB_MAX_DELSYS];
  void (*detach)(struct dvb_frontend *fe);
  void (*release)(struct dvb_frontend *fe);
  void (*release_sec)(struct dvb_frontend *fe);
  int (*init)(struct dvb_frontend *fe);
  int (*sleep)(struct dvb_frontend *fe);
  int (*suspend)(struct dvb_frontend *fe);
  int (*resume)(struct dvb_frontend *fe);
  int (*write)(struct dvb_frontend *fe, const u8 buf[], int len);
  int (*tune)(struct dvb_frontend *fe, bool re_tune, unsigned int mode_flags, unsigned int *delay,
              enum fe_status *status);
  enum dvbfe_algo (*get_frontend_algo)(struct dvb_frontend *fe);
  int (*set_frontend)(struct dvb_frontend *fe);
  int (*get_tune_settings)(struct dvb_frontend *fe, struct dvb_frontend_tune_settings *settings);
  int (*get_frontend)(struct dvb_frontend *fe, struct dtv_frontend_properties *props);
  int (*read_status)(struct dvb_frontend *fe, enum fe_status *status);
  int (*read_ber)(struct dvb_frontend *fe, u32 *ber);
  int (*read_signal_strength)(struct dvb_frontend *fe, u16 *strength);
  int (*read_snr)(struct dvb_frontend *fe, u16 *snr);
  int (*read_ucblocks)(struct dvb_frontend *fe, u32 *ucblocks);
  int (*diseqc_reset_overload)(struct dvb_frontend *fe);
  int (*diseqc_send_master_cmd)(struct dvb_frontend *fe, struct dvb_diseqc_master_cmd *cmd);
  int (*diseqc_recv_slave_reply)(struct dvb_frontend *fe, struct dvb_diseqc_slave_reply *reply);
  int (*diseqc_send_burst)(struct dvb_frontend *fe, enum fe_sec_mini_cmd minicmd);
  int (*set_tone)(struct dvb_frontend *fe, enum fe_sec_tone_mode tone);
  int (*set_voltage)(struct dvb_frontend *fe, enum fe_sec_voltage voltage);
  int (*enable_high_lnb_voltage)(struct dvb_frontend *fe, long arg);
  int (*dishnetwork_send_legacy_command)(struct dvb_frontend *fe, unsigned long cmd);
  /* Opens (1) or closes (0) the demodulator's I2C path to the tuner; tuner access usually sits
     between the two calls. */
  int (*i2c_gate_ctrl)(struct dvb_frontend *fe, int enable);
  int (*ts_bus_ctrl)(struct dvb_frontend *fe, int acquire);
  int (*set_lna)(struct dvb_frontend *fe);
  enum dvbfe_search (*search)(struct dvb_frontend *fe);
  struct dvb_tuner_ops tuner_ops;
  struct analog_demod_ops analog_ops;
  int (*set_property)(struct dvb_frontend *fe, struct dtv_property *tvp);
  int (*get_property)(struct dvb_frontend *fe, struct dtv_property *tvp);
};

/* One object shared by the demodulator, tuner and other drivers: each keeps its state behind its
   own priv pointer, while ops and the property cache are common to them. */
struct dvb_frontend {
  struct dvb_frontend_ops ops;
  struct dvb_adapter *dvb;
  void *demodulator_priv;
  void *tuner_priv;
  void *frontend_priv;
  void *sec_priv;
  void *analog_demod_priv;
  struct dtv_frontend_properties dtv_property_cache;
  int id;
  unsigned int exit;
};

/* Raised by drivers into the frontend's event queue (e.g. blind-scan events). */
void dvb_frontend_add_event(struct dvb_frontend *fe, enum fe_status status);

/* The slot order is fixed by the platform's dvb-core. */
#define TVNDVB_BEFORE(type, a, b) TVNDVB_STATIC_ASSERT(offsetof(type, a) < offsetof(type, b), #a " before " #b)
/* sizeof does not evaluate its operand, so the null pointer here is not dereferenced. */
TVNDVB_STATIC_ASSERT(sizeof(((struct dvb_frontend_ops *)0)->delsys) == 32, "32 delivery systems");
TVNDVB_STATIC_ASSERT(sizeof(((struct dvb_frontend_internal_info *)0)->name) == 128, "name of 128");
TVNDVB_STATIC_ASSERT(offsetof(struct dvb_frontend_internal_info, type) == 128, "type follows name");
/* The buffer member is the largest: 32 data bytes, a 4-byte length, three reserved words and a
   pointer, 52 bytes with 4-byte pointers and 56 with 8-byte ones. */
TVNDVB_STATIC_ASSERT(sizeof(((struct dtv_property *)0)->u) == 36 + 12 + sizeof(void *), "property payload");
/* On 32-bit this is 4 + 12 + 52 + 4 = 72; the first condition makes the check pass where pointers
   are wider and the size differs. */
TVNDVB_STATIC_ASSERT(sizeof(void *) != 4 || sizeof(struct dtv_property) == 72, "dtv_property on 32-bit");
TVNDVB_BEFORE(struct dvb_frontend_ops, info, delsys);
/* With 4-byte enums info takes 164 bytes and delsys ends at 196. detach follows there with 4-byte
   pointers, but at 200 with 8-byte ones, so the order is checked here and not a fixed offset. */
TVNDVB_BEFORE(struct dvb_frontend_ops, delsys, detach);
TVNDVB_BEFORE(struct dvb_frontend_ops, detach, release);
TVNDVB_BEFORE(struct dvb_frontend_ops, release_sec, init);
TVNDVB_BEFORE(struct dvb_frontend_ops, resume, write);
TVNDVB_BEFORE(struct dvb_frontend_ops, write, tune);
TVNDVB_BEFORE(struct dvb_frontend_ops, read_ucblocks, diseqc_reset_overload);
TVNDVB_BEFORE(struct dvb_frontend_ops, dishnetwork_send_legacy_command, i2c_gate_ctrl);
TVNDVB_BEFORE(struct dvb_frontend_ops, search, tuner_ops);
TVNDVB_BEFORE(struct dvb_frontend_ops, tuner_ops, analog_ops);
TVNDVB_BEFORE(struct dvb_frontend_ops, analog_ops, set_property);
TVNDVB_BEFORE(struct dvb_frontend_ops, set_property, get_property);
/* Equality also rules out padding or a later field behind the slot. */
TVNDVB_STATIC_ASSERT(offsetof(struct dvb_frontend_ops, get_property) + sizeof(void *) ==
                         sizeof(struct dvb_frontend_ops),
                     "get_property is the last slot");
TVNDVB_BEFORE(struct dvb_tuner_ops, info, release);
TVNDVB_BEFORE(struct dvb_tuner_ops, set_bandwidth, get_strength);
TVNDVB_STATIC_ASSERT(offsetof(struct dvb_tuner_ops, get_strength) + sizeof(void *) ==
                         sizeof(struct dvb_tuner_ops),
                     "get_strength is the last tuner slot");
/* The order checks alone would let a new slot slip in between; counting from release, slot 0, to
   get_strength, slot 17, fixes their number. */
TVNDVB_STATIC_ASSERT(offsetof(struct dvb_tuner_ops, get_strength) ==
                         offsetof(struct dvb_tuner_ops, release) + 17 * sizeof(void *),
                     "18 tuner operations");
/* detach is slot 0 and search slot 29, so tuner_ops must begin 30 pointers after detach. A new
   callback among them fails the build even if the order checks pass. */
TVNDVB_STATIC_ASSERT(offsetof(struct dvb_frontend_ops, tuner_ops) ==
                         offsetof(struct dvb_frontend_ops, detach) + 30 * sizeof(void *),
                     "30 frontend operations before the tuner operations");
#undef TVNDVB_BEFORE

#ifdef __cplusplus
}
#endif
#endif
