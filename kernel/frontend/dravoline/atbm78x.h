/*
 * ATBM78xx chip layer: register access, chip controls, clocks, power-on and
 * standby. Every operation returns an ATBM78x_STATUS: 0 on success, the OR of
 * the failures of its register accesses otherwise.
 */
#ifndef DRAVOLINE_ATBM78X_H
#define DRAVOLINE_ATBM78X_H

/*
 * Every log line of the module starts with "ATBM78X: ". Each file of the
 * module includes this header before any other, so that the kernel's printk
 * header takes this prefix (included later, it would not build).
 */
#define pr_fmt(fmt) "ATBM78X: " fmt

#include <linux/i2c.h>
#include <linux/types.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef u8 ATBM78x_STATUS;
#define ATBM78x_SUCCESSFUL 0
#define ATBM78x_FAILED 1
#define ATBM78x_I2C_ERROR 2
/* A mode or parameter the driver refuses (no chip access was made). */
#define ATBM78x_BAD_PARAMETER 4

#define ATBM78X_CHIP_ID_A8 0xa8
#define ATBM78X_CHIP_ID_A6 0xa6
#define ATBM78X_CHIP_ID_A4 0xa4

typedef enum {
	ATBM78x_PIN_IF_AGC_T = 0,
	ATBM78x_PIN_IF_AGC_S = 1,
	ATBM78x_PIN_RF_AGC_T = 2,
	ATBM78x_PIN_GPO_POLARITY = 3,
	ATBM78x_PIN_TS_LOCK = 4,
	ATBM78x_PIN_TS_ERROR = 5,
	ATBM78x_PIN_FEC_LOCK = 6,
	ATBM78x_PIN_FEC_ERROR = 7,
	ATBM78x_PIN_AGC_FREEZE = 8,
	ATBM78x_PIN_RESERVED = 9,
} ATBM78x_GPIO_PIN_TYPE;

typedef enum {
	ATBM78x_DVBC_AUTO_QAM = 3,
	ATBM78x_DVBC_16QAM = 4,
	ATBM78x_DVBC_32QAM = 5,
	ATBM78x_DVBC_64QAM = 6,
	ATBM78x_DVBC_128QAM = 7,
	ATBM78x_DVBC_256QAM = 8,
	ATBM78x_DVBC_UNKNOWN = 9,
} ATBM78x_DVBC_MODE_TYPE;

typedef struct {
	u8 ui8TSTransferType;
	u8 ui8OutputEdge;
	u8 ui8TSSPIMSBSelection;
	u8 ui8TSSSIOutputSelection;
	u8 ui8TSSSISyncWidth;
	u8 ui8SPIClockConstantOutput;
	u8 ui8DVBTxCTSClockVariableMode;
	u8 ui8DVBSxTSClockVariableMode;
} ATBM78x_MPEGTSMode;

typedef struct {
	ATBM78x_GPIO_PIN_TYPE GPOPinStatus;
	ATBM78x_GPIO_PIN_TYPE GPO1PinAgcDvbS;
	ATBM78x_GPIO_PIN_TYPE GPO2PinRFAgcDvbT;
	ATBM78x_GPIO_PIN_TYPE GPO3PinAgcDvbT;
	ATBM78x_GPIO_PIN_TYPE GPO4PinStatus;
	ATBM78x_GPIO_PIN_TYPE GPO5PinStatus;
} ATBM78x_GPIO_PIN_CONFIGS;

typedef struct {
	u8 ui8IQSwapMode;
	u8 ui8BandwidthType;
	u32 u32IFFrequencyKHz;
	u8 ui8TxIFAgcPolarity;
} ATBM78x_DVBTX_TUNER_INPUT;

typedef struct {
	u8 ui8IQSwapMode;
	u8 ui8SxIFAgcPolarity;
	u8 ui8IQAutoDetection;
	u32 ui32SymbolRateHz;
} ATBM78x_DVBSX_TUNER_INPUT;

typedef struct {
	u8 ui8IQSwapMode;
	u8 ui8CxIFAgcPolarity;
	u32 u32IFFrequencyKHz;
	u8 ui8BandwidthType;
	u32 u32SymbolRateK;
} ATBM78x_DVBC_TUNER_INPUT;

/*
 * Configured standard (ui8ConfigDVBType). The chip layer also takes 3 as a
 * terrestrial and 4 as a satellite set-up.
 */
#define ATBM78x_DVB_TYPE_CABLE 0
#define ATBM78x_DVB_TYPE_TERRESTRIAL 2
#define ATBM78x_DVB_TYPE_TERRESTRIAL_ALT 3
#define ATBM78x_DVB_TYPE_SATELLITE_ALT 4
#define ATBM78x_DVB_TYPE_SATELLITE 5
#define ATBM78x_DVB_TYPE_CABLE_C2 6
#define ATBM78x_DVB_TYPE_NONE 255

static inline bool ATBM78xIsTerrestrialType(u8 type)
{
	return type == ATBM78x_DVB_TYPE_TERRESTRIAL || type == ATBM78x_DVB_TYPE_TERRESTRIAL_ALT;
}

static inline bool ATBM78xIsSatelliteType(u8 type)
{
	return type == ATBM78x_DVB_TYPE_SATELLITE || type == ATBM78x_DVB_TYPE_SATELLITE_ALT;
}

typedef struct {
	ATBM78x_MPEGTSMode stMPEGTSMode;
	u32 ui32DemodClkKHz;
	ATBM78x_GPIO_PIN_CONFIGS GpioPinConfigs;
	u8 gUseI2CRepeaterEnable;
	u8 ui8ConfigDVBType;
	ATBM78x_DVBTX_TUNER_INPUT DvbTxTunerInput;
	ATBM78x_DVBSX_TUNER_INPUT DvbSxTunerInput;
	u32 ui32DVBSSysClkKHz;
	u32 ui32DVBSAdcClkKHz;
	u8 DemodDiSEqCOutputMode;
	u8 DemodDiSEqCOutputToneLevel;
	ATBM78x_DVBC_TUNER_INPUT DvbCTunerInput;
	ATBM78x_DVBC_MODE_TYPE DvbcModu;
	u8 ui8DualDemod;
} stATBM78xDvbConfig;

typedef struct {
	u32 ui32Low;
	u32 ui32High;
} st64Data;

/* Clock modes of each standard (index into the divider tables). */
typedef enum {
	WAGTAIL_CLOCK_DVBTX_MODE_1 = 0,
	WAGTAIL_CLOCK_DVBTX_MODE_2 = 1,
	WAGTAIL_CLOCK_DVBTX_MODE_3 = 2,
} WAGTAIL_DVBTX_CLOCK_MODE;
typedef enum {
	WAGTAIL_CLOCK_DVBSX_MODE_1 = 0,
	WAGTAIL_CLOCK_DVBSX_MODE_2 = 1,
	WAGTAIL_CLOCK_DVBSX_MODE_3 = 2,
	WAGTAIL_CLOCK_DVBSX_MODE_4 = 3,
} WAGTAIL_DVBSX_CLOCK_MODE;
typedef enum {
	WAGTAIL_CLOCK_DVBCX_MODE_1 = 0,
	WAGTAIL_CLOCK_DVBCX_MODE_2 = 1,
	WAGTAIL_CLOCK_DVBCX_MODE_3 = 2,
	WAGTAIL_CLOCK_DVBCX_MODE_4 = 3,
} WAGTAIL_DVBCX_CLOCK_MODE;

/*
 * One demodulator's chip-layer state. The chip layer works on the record that
 * gpstATBM78xChip points to: attach, init and every locked frontend operation
 * select their own demodulator's record under the device mutex before they
 * reach the chip. State the chip layer runs one at a time (the blind scan,
 * the DiSEqC scratch record) stays module-wide.
 */
typedef struct {
	struct i2c_adapter *i2c_adap_atbm;
	u8 ui8ATBM78xSlaveAddress;
	stATBM78xDvbConfig gstATBM78xDvbConfig;
	WAGTAIL_DVBTX_CLOCK_MODE WagtailDVBTxClkMode;
	WAGTAIL_DVBSX_CLOCK_MODE WagtailDVBSxClkMode;
	WAGTAIL_DVBCX_CLOCK_MODE WagtailDVBCxClkMode;
	u8 gATBM78xPowerOnInited;
	u32 gATBM78xDiseqcClockKHz;
	u8 u8ATBM78xDVBSx255kSupport;
	u8 gATBM78xDVBSxUnicableSpectrumInverse;
	u8 u8sDVBTxBandwidth;
	u32 u32DVBCInternalOSCFreq; /* the cable core clock, kHz */
	u32 u32DVBCProgrammedSymbolRateK; /* the rate the cable core runs at; 0: none yet */
	u32 sDspResetStartTime; /* terrestrial scan support: ms of the last start */
	u8 su8SyncdFlag;
} stATBM78xChip;

extern stATBM78xChip *gpstATBM78xChip;

/* Module-wide chip-layer state. */
extern u8 u8ATBM78xSoftwareVersion;
extern u8 u8ATBM78xSoftwareSEVersion;
extern int atbm7821_debug;
/* Module parameters (milliseconds) that the cable lock check reads. */
extern int dvbc_tune_timeout;
extern int dvbc_tune_lock_timeout;
extern int dvbc_tune_symbol_timeout;

/* A debug line: written only while the module parameter atbm7821_debug is set. */
#define atbm78x_dbg(fmt, ...)                         \
	do {                                          \
		if (atbm7821_debug)                   \
			pr_info(fmt, ##__VA_ARGS__);  \
	} while (0)


/* Port layer. */
void ATBM78xChipInit(stATBM78xChip *chip, struct i2c_adapter *adap, u8 address_byte);
u8 ATBM78xBusAddress(u8 address_byte);
ATBM78x_STATUS ATBM78xSleep(u32 ms);
ATBM78x_STATUS ATBM78xMutexIni(void);
ATBM78x_STATUS ATBM78xMutexLock(void);
ATBM78x_STATUS ATBM78xMutexUnlock(void);

/* Register access. */
ATBM78x_STATUS ATBM78xI2CWrite(u8 base, u8 offset, u8 value);
ATBM78x_STATUS ATBM78xWrite(u8 base, u8 offset, u8 value);
ATBM78x_STATUS ATBM78xI2CRead(u8 base, u8 offset, u8 *value);
ATBM78x_STATUS ATBM78xRead(u8 base, u8 offset, u8 *value);
ATBM78x_STATUS I2CWrite(u8 address, u8 *data, s32 length);
ATBM78x_STATUS I2CRead(u8 address, u8 *data, s32 length);
ATBM78x_STATUS ATBM78xDVBCWrite(u32 address, u32 data);
ATBM78x_STATUS ATBM78xDVBCRead(u32 address, u32 *data);
ATBM78x_STATUS ATBM78xWriteRegArray(const u8 *table, s32 length);

/* Fixed-point helpers. */
u32 ATBM78xLog10ConvertdBx10(u32 x);
u32 ATBM78xLog10ConvertdB(u32 x);
u32 ATBM78xFixPow(u32 x, u32 y);
void ATBM78x64Add(st64Data *sum, u32 addend);
void ATBM78x64Mult(st64Data *result, u32 a, u32 b);
u8 ATBM78x64ComPare(st64Data a, st64Data b);
u32 ATBM78x64Div(st64Data a, st64Data b);
u64 ATBM78xDivide64(u64 dividend, u64 divisor); /* 0 for a zero divisor */
s64 ATBM78xDivideS64(s64 dividend, s64 divisor); /* truncates; 0 for a zero divisor */
void ATBM78x64DivReturn64(st64Data *result, st64Data a, st64Data b);
void ATBM78xMiddleValueu8(u8 a, u8 b, u8 c, u8 *result);

/* Chip controls. */
/* The DSP update pulse: 00:05 = 1, then 0. */
ATBM78x_STATUS ATBM78xUpdatePulse(void);
ATBM78x_STATUS ATBM78xHoldDSP(void);
ATBM78x_STATUS ATBM78xStartDSP(void);
ATBM78x_STATUS ATBM78xLatchOn(void);
ATBM78x_STATUS ATBM78xLatchOff(void);
ATBM78x_STATUS ATBM78xEnableRepeater(u8 enable);
ATBM78x_STATUS ATBM78xTunerI2CViaDemodOn(void);
ATBM78x_STATUS ATBM78xTunerI2CViaDemodOff(void);
ATBM78x_STATUS ATBM78xI2CPassThroughFloating(void);
ATBM78x_STATUS ATBM78xChipID(u8 *id);
ATBM78x_STATUS ATBM78xEnableTSOutput(void);
ATBM78x_STATUS ATBM78xDisableTSOutput(void);
ATBM78x_STATUS ATBM78xSetTSOutputOnOff(u8 on);
ATBM78x_STATUS ATBM78xGetTSOutputOnOff(u8 *on);
ATBM78x_STATUS ATBM78xGetTSModeFlag(u8 *flag);
ATBM78x_STATUS ATBM78xSetTSModeFlag(u8 flag);
ATBM78x_STATUS ATBM78xSetTSMode(ATBM78x_MPEGTSMode mode);
ATBM78x_STATUS ATBM78xTSLockFlag(u8 *lock);
ATBM78x_STATUS ATBM78xGetPER(u32 *per);
ATBM78x_STATUS ATBM78xGetPERNum(u32 *errors);
ATBM78x_STATUS ATBM78xSignalIFAGC(u16 *agc);
ATBM78x_STATUS ATBM78xAGCFlag(u8 *flag);
ATBM78x_STATUS ATBM78xSetGPIOHighLowGPOStatus(u8 level);
ATBM78x_STATUS ATBM78xSetGPIOHighLowGPO2(u8 level);
ATBM78x_STATUS ATBM78xSetGPIOHighLowGPO4(u8 level);
ATBM78x_STATUS ATBM78xSetGPIOHighLowGPO5(u8 level);
ATBM78x_STATUS ATBM78xSetGPOProperty(ATBM78x_GPIO_PIN_TYPE role, u16 reg, u8 high_nibble, u8 on);
ATBM78x_STATUS ATBM78xTSBitAccu(u32 *kbits);
ATBM78x_STATUS ATBM78xGetDVBPktErrorCounter(u32 *count);
u32 ATBM78xTSAdaptiveClockRateKHz(void);
ATBM78x_STATUS ATBM78xSetTSVarThresh(u8 nvco);
void ATBM78xPrintStr(const char *name, const char *value);

/* Clocks, power-on and standby. */
ATBM78x_STATUS ATBM78xPowerOnInit(void);
ATBM78x_STATUS ATBM78xSetSysClkClockDVBTx(void);
ATBM78x_STATUS ATBM78xSetSysClkClockDVBSx(void);
ATBM78x_STATUS ATBM78xSetSysClkClockDVBC(void);
void ATBMWagtailDVBTxClkSet(WAGTAIL_DVBTX_CLOCK_MODE mode);
void ATBMWagtailDVBSxClkSet(WAGTAIL_DVBSX_CLOCK_MODE mode);
void ATBMWagtailDVBCxClkSet(WAGTAIL_DVBCX_CLOCK_MODE mode);
ATBM78x_STATUS ATBM78xSetWagtailDVBSxClkMode(u8 mode);
ATBM78x_STATUS ATBM78xSetWagtailDVBCxClkMode(u8 mode);
ATBM78x_STATUS ATBM78xSetGpioPins(void);
ATBM78x_STATUS ATBM78xSetGpioPinsHiZ(void);
ATBM78x_STATUS ATBM78xStandBy(void);
ATBM78x_STATUS ATBM78xStandByWakeUp(void);
ATBM78x_STATUS ATBM78xSusPend(void);
int ATBM78xGetCurrentTime(void);

/* Satellite layer. */
#define ATBM78x_DVBSX_MODE_DVBS 4
#define ATBM78x_DVBSX_MODE_DVBS2 5

typedef struct {
	u8 u8TimingLockFlag;
	u8 u8PLLLockFlag;
	u8 u8SyncLockFlag;
	u8 u8FecLockFlag;
	u8 u8TSLockFlag;
	u32 u32SymbolRateK;
	s32 i32cfoK;
} stATBM78x_LOCKING_STATUS;

typedef struct {
	u32 DVBSxModu; /* QPSK 0, 8PSK 1, 16APSK 2, 32APSK 3, unknown 4 */
	u8 DVBSxType;
	u32 DVBSCodeRate;
	u32 DVBS2CodeRate;
	u32 DVBS2XCodeRate;
	u32 DVBSxSymbolRateHz;
	u8 u8DVBSxISINumber;
	u8 u8DVBSxIsiIdList[8];
} ATBM78x_DVBSx_SIGNAL_PARAMS;

typedef enum {
	ATBM78x_DVBS_QPSK = 0,
	ATBM78x_DVBS_8PSK = 1,
	ATBM78x_DVBS_16APSK = 2,
	ATBM78x_DVBS_32APSK = 3,
	ATBM78x_DVBS_UNKNOWN_MODU = 4,
} ATBM78x_DVBS_S2_CONSTELLATION_TYPE;

/* DVB-S code rates: 1/2 0, 2/3 1, 3/4 2, 5/6 3, 7/8 4. */
#define ATBM78x_DVBS_CODE_RATE_UNKNOWN 5
/* DVB-S2 code rates: 1/4 1 .. 9/10 11 (EN 302 307-1 order of the table below). */
#define ATBM78x_DVBS2_CODE_RATE_UNKNOWN 12
/* DVB-S2X code rates: 13/45 1 .. 154/180 20. */
#define ATBM78x_DVBS2X_CODE_RATE_UNKNOWN 21

typedef enum {
	ATBM78x_DVBSx_SPECTRUM_NORMAL = 0,
	ATBM78x_DVBSx_SPECTRUM_INVERSE = 1,
	ATBM78x_DVBSx_SPECTRUM_UNKNOWN = 2,
} ATBM78x_DVBSx_SIGNAL_SPECTRUM;

typedef enum {
	ATBM78x_UNICABLE_SPECTRUM_NORMAL = 0,
	ATBM78x_UNICABLE_SPECTRUM_INVERSE = 1,
} eATBM78x_DVBSx_UNICABLE_SEPCTRUM_POLARITY;

/* Set by the satellite blind scan while it switches a single-cable system. */
extern u8 ATBM78xDVBSxBlindScanUnicableEnable;
extern u8 ATBM78xDVBSxBlindScanUnicableCount;
extern u32 gATBM78xSymbolRateUsedK;

/* One entry of the symbol-rate detector. */
typedef struct {
	s32 i32ScanedCFO; /* kHz */
	u32 u32CoarseSymbolRateKHz;
	u32 u32SymbolRateKHz;
	u32 u32absCFO;
} stBlindScanSymbolParams;

#define ATBM78x_SCANED_SYMBOLS_MAX 50

typedef struct {
	stBlindScanSymbolParams ScanedSymbols[ATBM78x_SCANED_SYMBOLS_MAX];
	u8 u8ScanedSymbolNum;
} stBlindScanCheckedParams;

/* The last symbol-rate scan (one scan at a time). */
extern stBlindScanCheckedParams gScanedParams;

ATBM78x_STATUS ATBM78xSetDvbSxModeOnly(void);
ATBM78x_STATUS ATBM78xSetDvbSxMode(u32 symbol_rate_hz);
ATBM78x_STATUS ATBM78xSetDvbSxRegs(u8 bypass_agc);
ATBM78x_STATUS ATBM78xDVBSxSetSymbolRate(u32 symbol_rate_k);
ATBM78x_STATUS ATBM78xSetSymbolRatePoint(u32 symbol_rate_k);
ATBM78x_STATUS ATBM78xForceSymbolRateandCFO(u32 symbol_rate_k, s32 cfo_khz);
ATBM78x_STATUS ATBM78xSetDvbSxSymbolAuto(void);
ATBM78x_STATUS ATBM78xSetDvbSxNoneSymbolScan(void);
ATBM78x_STATUS ATBM78xSetDVBSx255kEnableDisable(u8 enable);
/* ADC clock of the satellite formulas, kHz, from the clock registers. */
ATBM78x_STATUS ATBM78xDVBSxAdcClockKHz(bool round, u32 *clock_khz);
/* Frame-sync, timing and total poll limits of the lock check at rate_hz. */
void ATBM78xDVBSxLockPollLimits(u32 rate_hz, u32 *frame_sync, u32 *timing, u32 *total);
ATBM78x_STATUS ATBM78xDVBSxChannelLockCheck(u8 *lock);
ATBM78x_STATUS ATBM78xDVBSxGetLockingStatus(stATBM78x_LOCKING_STATUS *status);
ATBM78x_STATUS ATBM78xBlindScanDVBSxCheckSymbolRate(u32 *symbol_rate_hz);
ATBM78x_STATUS ATBM78xGetDVBSxSymbolRate(u32 *symbol_rate_hz);
ATBM78x_STATUS ATBM78xDVBSxModeDetected(u8 *mode);
ATBM78x_STATUS ATBM78xGetDVBSxSignalParams(ATBM78x_DVBSx_SIGNAL_PARAMS *params);
ATBM78x_STATUS ATBM78xGetDVBSxISI(u8 *ids, u8 *count);
ATBM78x_STATUS ATBM78xSetDVBSxISI(u8 id);
ATBM78x_STATUS ATBM78xGetDVBSxLockedCFO(s32 *cfo_khz);
ATBM78x_STATUS ATBM78xGetDVBSxCoarseCFO(s32 *cfo_khz);
ATBM78x_STATUS ATBM78xGetDvbSxSpectrum(ATBM78x_DVBSx_SIGNAL_SPECTRUM *spectrum);
ATBM78x_STATUS ATBM78xUnicableSpectrumSet(eATBM78x_DVBSx_UNICABLE_SEPCTRUM_POLARITY polarity);
ATBM78x_STATUS ATBM78xGetDVBSxSNR(s32 *snr_x10);
ATBM78x_STATUS ATBM78xGetDVBSxBER(u32 *ber);
ATBM78x_STATUS ATBM78xGetDVBSBER(u32 *ber);
ATBM78x_STATUS ATBM78xGetDVBS2BER(u32 *ber);
ATBM78x_STATUS ATBM78xGetDVBSxPER(u32 *per);
ATBM78x_STATUS ATBM78xGetDVBSxSignalQuality(u8 *sqi);
/* Symbol-rate scanner: detector set-up, its entries, their order by offset. */
ATBM78x_STATUS ATBM78xSetDvbSxSymbolScan(void);
ATBM78x_STATUS ATBM78xSetDvbSxSymbolScan10M(void);
ATBM78x_STATUS ATBM78xGetScanedSymbols(void);
void ATBM78xSortSymbolRateAndCFO(void);
/* Automatic symbol-rate search over the detector's entries. */
ATBM78x_STATUS ATBM78xAutoSymbolLockLoopCheck(u8 *lock);
ATBM78x_STATUS ATBM78xSetDvbSxAutoSymbolScanMode(u32 *symbol_rate_k);
ATBM78x_STATUS ATBM78xChangeTarget(void);
ATBM78x_STATUS ATBM78xChangeTargetScanMode(void);
ATBM78x_STATUS ATBM78xDVBSxCheckAGC(void);
ATBM78x_STATUS ATBM78xDVBSxDPLLTrackingSpeedPatch(void);
ATBM78x_STATUS ATBM78xDVBSCnPerformancePatch(void);

/* DiSEqC engine. */
typedef u32 BOOL;

typedef enum {
	ATBM78x_DISEQC_ONLY = 0,
	ATBM78x_DISEQC_CONT_AND_BURST = 1,
	ATBM78x_DISEQC_CONT = 2,
	ATBM78x_DISEQC_BURST = 3,
	ATBM78x_CONT_TONE = 4,
	ATBM78x_ONLY_GPIO = 5,
} ATBM78x_DISEQC_MOD;

typedef enum {
	ATBM78x_DISEQC_22KHZ = 0,
	ATBM78x_DISEQC_BIN = 1,
	ATBM78x_DISEQC_BIN_INVERTED = 2,
} ATBM78x_DISEQC_MODULATION_MOD_E;

typedef enum {
	ATBM78x_TONE_LEVEL_0DOT65V = 0,
	ATBM78x_TONE_LEVEL_0DOT75V = 1,
	ATBM78x_TONE_LEVEL_0DOT85V = 2,
	ATBM78x_TONE_LEVEL_0DOT95V = 3,
	ATBM78x_TONE_LEVEL_1DOT05V = 4,
	ATBM78x_TONE_LEVEL_1DOT15V = 5,
	ATBM78x_TONE_LEVEL_1DOT25V = 6,
	ATBM78x_TONE_LEVEL_1DOT35V = 7,
	ATBM78x_TONE_LEVEL_3DOT3V = 8,
} ATBM78x_DISEQC_TONE_LEVEL;

typedef struct {
	u8 NoOfBytesToSend;
	u8 TransmitByte[8];
	u16 delayBeforeDiseqc; /* ms */
	u16 delayBeforeCont; /* ms */
} ATBM78x_DISEQC_WRITE_PARAM;

typedef struct {
	ATBM78x_DISEQC_MOD diseqc_mod_e;
	BOOL contToneVal;
	BOOL toneBurstVal;
	BOOL polarizationPortVal;
} ATBM78x_DISEQC_OUT_PARAM;

typedef struct {
	BOOL binaryModulation;
	BOOL readBinInvert;
	u8 NoOfBytesToRead;
	u8 MagThreshold;
	BOOL DirPinByDiseqc;
	BOOL DirPinPolarity;
} ATBM78x_DISEQC_READ_PARAM;

typedef struct {
	ATBM78x_DISEQC_WRITE_PARAM write_params;
	ATBM78x_DISEQC_OUT_PARAM out_params;
	ATBM78x_DISEQC_READ_PARAM read_params;
	ATBM78x_DISEQC_MODULATION_MOD_E diseqcModulation_e;
	ATBM78x_DISEQC_TONE_LEVEL diseqcOutputToneLevel;
	BOOL Unicable_used;
	BOOL DiseqcInitialized;
} ATBM78x_DISEQC_PARAM;

typedef struct {
	BOOL parityError;
	u8 receivedBytesCount;
	u8 receivedBytes[8];
} ATBM78x_DISEQC_REPLY_INFO;

typedef struct {
	u8 ContinuousToneEnable;
	u8 ToneBurstEnable;
	u8 ToneSignal;
	u8 PolarityInverted;
	u8 ToneBurstValue;
	u8 ContinuousToneValue;
	u32 SysClockHz;
	ATBM78x_DISEQC_WRITE_PARAM write_params;
	ATBM78x_DISEQC_READ_PARAM read_params;
	ATBM78x_DISEQC_REPLY_INFO reply_info;
} ATBM78x_DISEQC_PARAMS_INPUT;

ATBM78x_STATUS ATBM78xSetContinuousTone(BOOL on);
ATBM78x_STATUS ATBM78xSendToneBurst(BOOL burst_b);
/* The sends refuse a length outside 1..8 (status 1) and send nothing. */
ATBM78x_STATUS ATBM78xSendDiseqc(const u8 *bytes, u8 n);
ATBM78x_STATUS ATBM78xSendDiseqcContTone(const u8 *bytes, u8 n, BOOL cont);
ATBM78x_STATUS ATBM78xSendDiseqcBurstToneContTone(const u8 *bytes, u8 n, BOOL burst, BOOL cont);
ATBM78x_STATUS ATBM78xSendDiseqcForUnicable(const u8 *bytes, u8 n);
/* The reply (1..8 bytes) and its length are stored only when one came. */
ATBM78x_STATUS ATBM78xSendDiseqcWithReply(const u8 *bytes, u8 n, u8 *reply, u8 *reply_len);
ATBM78x_STATUS ATBM78xSendDiseqcForUnicableBiDir(const u8 *bytes, u8 n, u8 *reply, u8 *reply_len);
ATBM78x_STATUS ATBM78xDiseqcSetClock(void);
ATBM78x_STATUS ATBM78xDiseqcSet(ATBM78x_DISEQC_PARAM *params);
ATBM78x_STATUS ATBM78xDiseqcModulationSet(ATBM78x_DISEQC_PARAM *params);
ATBM78x_STATUS ATBM78xSetToneLevel(ATBM78x_DISEQC_TONE_LEVEL level);
ATBM78x_STATUS ATBM78xDiseqcDelaySet(ATBM78x_DISEQC_WRITE_PARAM *params);
ATBM78x_STATUS ATBM78xWriteDiseqcBuffer(ATBM78x_DISEQC_WRITE_PARAM *params);
ATBM78x_STATUS ATBM78xDiseqcSatControl(ATBM78x_DISEQC_PARAM *params);
ATBM78x_STATUS ATBM78xDiseqcSatControlUnicable(ATBM78x_DISEQC_PARAM *params);
ATBM78x_STATUS ATBM78xTriggerCommand(ATBM78x_DISEQC_PARAM *params);
ATBM78x_STATUS ATBM78xTriggerCommandUnicable(ATBM78x_DISEQC_PARAM *params);
ATBM78x_STATUS ATBM78xDiseqcControl(ATBM78x_DISEQC_PARAM *params);
ATBM78x_STATUS ATBM78xDiseqcControlUnicable(ATBM78x_DISEQC_PARAM *params);
ATBM78x_STATUS ATBM78xDiseqcReadInit(ATBM78x_DISEQC_READ_PARAM *read);
ATBM78x_STATUS ATBM78xDiseqcReadRequest(ATBM78x_DISEQC_PARAM *params, ATBM78x_DISEQC_REPLY_INFO *reply);
void ATBM78xDefaultsDiseqcReadParameters(ATBM78x_DISEQC_READ_PARAM *read, ATBM78x_DISEQC_REPLY_INFO *reply);
ATBM78x_STATUS ATBM78xSetAnalogueDishTone(ATBM78x_DISEQC_PARAM *params);
ATBM78x_STATUS ATBM78xDiseqcBackwardsCompatible(ATBM78x_DISEQC_PARAM *params);
ATBM78x_STATUS ATBM78xSwitchOffContTone(ATBM78x_DISEQC_PARAM *params);
ATBM78x_STATUS ATBM78xDisableBurstContOff(ATBM78x_DISEQC_PARAM *params);
ATBM78x_STATUS ATBM78xDisableContAndBurst(void);
ATBM78x_STATUS ATBM78xToneburstValueSet(ATBM78x_DISEQC_PARAM *params);
ATBM78x_STATUS ATBM78xSetToneburst(ATBM78x_DISEQC_PARAM *params);
ATBM78x_STATUS ATBM78xDisableToneburst(void);
ATBM78x_STATUS ATBM78xSetBinaryMode(BOOL inverted);
ATBM78x_STATUS ATBM78xSetToneMode(void);
ATBM78x_STATUS ATBM78xSetTone3Dot3VMode(void);
ATBM78x_STATUS ATBM78xGetDiseqcBusyInfo(BOOL *busy);
ATBM78x_STATUS ATBM78xCheckDiSEqCState(void);
ATBM78x_STATUS ATBM78xReadRegister16(u16 address, u8 *value);
ATBM78x_STATUS ATBM78xWriteRegister16(u16 address, u8 value);
ATBM78x_STATUS ATBM78xDiSEqCPower18V(void);
ATBM78x_STATUS ATBM78xDiSEqCPower13V(void);
ATBM78x_STATUS ATBM78xDiSEqCPowerOff(void);
ATBM78x_STATUS ATBM78xSetLNBByGPIO(u8 level);
ATBM78x_STATUS ATBM78xGetLNBStatusFromGPIO(u8 *status);

/* Single-cable (EN 50494 and EN 50607) commands. */
typedef struct {
	u8 u8UnicableCmd[6]; /* bus order */
	u8 length;
} stATBM78x_UNICABLE_COMMAND;

typedef struct {
	u8 u8UnicableCmd[6];
	u8 Txlength;
	u8 u8UnicableRxBuffer[6];
	u8 Rxlength;
} stATBM78x_UNICABLE_BIDIR_COMMAND;

typedef struct {
	u32 u32TransponderFreqMHz;
	u32 u32LNBLoFrequencyMHz;
	u32 u32ChannelCenterFrequencyMHz; /* the frequency to convert */
	u8 UserBand; /* counted from 1 */
	u32 UserBandFrequencyMHz;
	u8 Bank; /* EN 50494: position, polarisation and band bits */
	u32 UncommittedSwitches; /* EN 50607 switch fields */
	u32 CommittedSwitches;
} ATBM78x_UNICABLE_PARAMS;

typedef struct {
	u8 u8NumberOfSatPos;
	u8 u8NumberOfInputBanks;
	u8 u8StardardOrWBRF; /* 0 standard, 1 wide-band RF */
	u8 u8NumberOfUBSlots;
	u8 u8ConfigNb;
} strATBM78x_UNICABLE_CONFGI_NB;

typedef enum {
	ATBM78x_UNICABLE_LO_NONE = 0,
	ATBM78x_UNICABLE_LO_UNKNOWN = 1,
	ATBM78x_UNICABLE_LO_9750 = 2,
	ATBM78x_UNICABLE_LO_10000 = 3,
	ATBM78x_UNICABLE_LO_10600 = 4,
	ATBM78x_UNICABLE_LO_10750 = 5,
	ATBM78x_UNICABLE_LO_11000 = 6,
	ATBM78x_UNICABLE_LO_11250 = 7,
	ATBM78x_UNICABLE_LO_11475 = 8,
	ATBM78x_UNICABLE_LO_20250 = 9,
	ATBM78x_UNICABLE_LO_5150 = 10,
	ATBM78x_UNICABLE_LO_1585 = 11,
	ATBM78x_UNICABLE_LO_13850 = 12,
	ATBM78x_UNICABLE_LO_WB_NONE = 16,
	ATBM78x_UNICABLE_LO_WB_10000 = 17,
	ATBM78x_UNICABLE_LO_WB_10200 = 18,
	ATBM78x_UNICABLE_LO_WB_13250 = 19,
	ATBM78x_UNICABLE_LO_WB_13450 = 20,
} ATBM78x_UNICABLE_LO_FREQ_NUMBER_TYPE;

#define ATBM78x_UNICABLE_CONFIG_ROWS 16
extern const strATBM78x_UNICABLE_CONFGI_NB ConfigNb_Table[ATBM78x_UNICABLE_CONFIG_ROWS];
/* The single-cable parameters of the current tuning (the blind scan's). */
extern ATBM78x_UNICABLE_PARAMS gATBM78xUnicableParams;

/*
 * Channel-change builders: they build the command and send nothing. The
 * EN 50607 one refuses (1, nothing built) a user band outside 1..32, a switch
 * field above 15 or a tuning word of 2048 or more.
 */
ATBM78x_STATUS ATBM78xDVBSxUnicableODU_Channel_Change(stATBM78x_UNICABLE_COMMAND *cmd,
						      const ATBM78x_UNICABLE_PARAMS *p);
ATBM78x_STATUS ATBM78xDVBSxUnicable2ODU_Channel_Change(stATBM78x_UNICABLE_COMMAND *cmd,
						       const ATBM78x_UNICABLE_PARAMS *p);
ATBM78x_STATUS ATBM78xDVBSxUnicableODU_Channel_Change_MDU(stATBM78x_UNICABLE_COMMAND *cmd,
							  const ATBM78x_UNICABLE_PARAMS *p, u8 pin);
/* These build the command into cmd and send it: the send's status. */
ATBM78x_STATUS ATBM78xDVBSxUnicableODU_PowerOff(stATBM78x_UNICABLE_COMMAND *cmd, u8 ub);
ATBM78x_STATUS ATBM78xDVBSxUnicableODU_UBxSignal_ON(stATBM78x_UNICABLE_COMMAND *cmd);
ATBM78x_STATUS ATBM78xDVBSxUnicableODU_Config(stATBM78x_UNICABLE_COMMAND *cmd, u8 ub,
					      strATBM78x_UNICABLE_CONFGI_NB config);
ATBM78x_STATUS ATBM78xDVBSxUnicableODU_LoFreq(stATBM78x_UNICABLE_COMMAND *cmd, u8 ub,
					      ATBM78x_UNICABLE_LO_FREQ_NUMBER_TYPE lo);
ATBM78x_STATUS ATBM78xDVBSxUnicableODU_PowerOff_MDU(stATBM78x_UNICABLE_COMMAND *cmd, u8 ub, u8 pin);
ATBM78x_STATUS ATBM78xDVBSxUnicableODU_UBxSignal_ON_MDU(stATBM78x_UNICABLE_COMMAND *cmd, u8 pin);
ATBM78x_STATUS ATBM78xDVBSxUnicableODU_Config_MDU(stATBM78x_UNICABLE_COMMAND *cmd, u8 ub,
						  strATBM78x_UNICABLE_CONFGI_NB config, u8 pin);
ATBM78x_STATUS ATBM78xDVBSxUnicableODU_LoFreq_MDU(stATBM78x_UNICABLE_COMMAND *cmd, u8 ub,
						  ATBM78x_UNICABLE_LO_FREQ_NUMBER_TYPE lo, u8 pin);
ATBM78x_STATUS ATBM78xDVBSxSendUnicableCommand(const stATBM78x_UNICABLE_COMMAND *cmd);
ATBM78x_STATUS ATBM78xDVBSxSendUnicableBiDirCommand(stATBM78x_UNICABLE_BIDIR_COMMAND *cmd);
void ATBM78xSetUnicableParamsForScan(u8 ub, u32 ub_freq_mhz, u8 bank);

/* Satellite blind scan (one scan at a time: its state is module-wide). */
struct atbm78x_demod;

typedef struct {
	u32 u32FrequencyKHz;
	u32 u32SymbolRateHz;
	ATBM78x_DVBSx_SIGNAL_PARAMS stDvbSxSignalPrams;
} stATBM78xDvbSxChannel;

#define ATBM78x_BLINDSCAN_CHANNELS 256
/* Transponders stored at most; a full table counts every candidate as found. */
#define ATBM78x_BLINDSCAN_CHANNELS_STORED 255
#define ATBM78x_BLINDSCAN_SIGNALS 1000

typedef struct {
	struct {
		u32 u32ScanedFreqKHz;
		u32 u32SymbolRateKHz;
	} ScanedSignalList[ATBM78x_BLINDSCAN_SIGNALS];
	u32 u32ScanedSignalNum;
} stATBM78xBlindScanedSignal;

typedef struct {
	u32 u32ScanStartFrequencyKHz;
	u32 u32ScanStopFrequencyKHz;
	u32 u32MinSymbolRateHz;
	u32 u32MaxSymbolRateHz;
	u32 u32BlindScanStepKHz;
	u32 u32CurrentTunedFreKHz;
	u32 u32CurrentSymbolScanFreKHz;
	u32 u32CurrentWorkFreKHzProcessed;
	u32 u32BlindScanCheckedSignalIndex;
	u32 u32ScanPreCheckedFreqKHz;
	u32 u32PreTunedSymbolRateHz;
	u8 u8SignalRequiredCheckTimes;
	u32 u32MaxCarrierOffsetKHz;
	s32 i32CFOLimitKHz;
	s32 i32SpectrumRangeLimit;
	u32 u32TunerLPF;
	u32 u32MaxSignalRightRangeFreqKHz;
	u8 u8SingalInLockingState;
	u8 u8FirstfrequencyScaned;
	stATBM78xDvbSxChannel ATBM78xDvbSxChannel[ATBM78x_BLINDSCAN_CHANNELS];
	u32 u32ValidChannelNumber;
	u32 ui32ScanedValidChannelNum;
	ATBM78x_STATUS (*pFuncTunerSetFrequency)(u32 center_khz, u32 symbol_rate);
	ATBM78x_STATUS (*pFuncTunerLockStatus)(u8 *lock);
	struct atbm78x_demod *data;
	/*
	 * Around each step of the scan (one symbol scan at a tuner step, one
	 * candidate check): the frontend takes its device mutex and selects its
	 * chip record, and releases the mutex after. Unset: nothing.
	 */
	void (*pFuncStepBegin)(struct atbm78x_demod *data);
	void (*pFuncStepEnd)(struct atbm78x_demod *data);
} ATBM78xDvbSxChannelScanParams;

extern ATBM78xDvbSxChannelScanParams gATBM78xDvbSxScanParams;
extern stATBM78xBlindScanedSignal gATBM78xScanedAllSymbols;
/* 1 while a scan runs; Stop clears it and every loop of the scan ends. */
extern volatile u8 ATBM78xDvbSxBlindScanState;
extern u8 ATBM78xDvbSxBlindScanMode;

/* Frontend events of the scan. */
#define ATBM78x_EVENT_SEARCH_POINT 0x110
#define ATBM78x_EVENT_PROGRESS 0x210
#define ATBM78x_EVENT_CHANNEL_FOUND 0x410
/* The tuner callback's result for a single-cable version it does not know. */
#define ATBM78x_UNICABLE_VERSION_UNSUPPORTED 234

ATBM78x_STATUS ATBM78xDvbSxBlindScanInit(struct atbm78x_demod *data);
ATBM78x_STATUS ATBM78xSetDvbSxBlindScanParams(u32 start_khz, u32 stop_khz);
ATBM78x_STATUS ATBM78xSetDvbSxBlindScanParamsSymbolRange(u32 min_hz, u32 max_hz);
/* A step of 0 is refused (the scan would not move); the step is kept. */
ATBM78x_STATUS ATBM78xSetDvbSxBlindScanParamsBlindScanStep(u32 step_khz);
ATBM78x_STATUS ATBM78xDvbSxUnicableFlagEnable(const ATBM78x_UNICABLE_PARAMS *params);
ATBM78x_STATUS ATBM78xDvbSxUnicableFlagDisable(void);
ATBM78x_STATUS ATBM78xDvbSxUnicableSetCount(u8 pass);
ATBM78x_STATUS ATBM78xDvbSxBlindScanStart(void);
ATBM78x_STATUS ATBM78xDvbSxBlindScanStop(void);
ATBM78x_STATUS ATBM78xDvbsSetTunerFrequency(u32 center_khz, u32 symbol_rate);
ATBM78x_STATUS ATBM78xDvbsTunerLockFlag(u8 *lock);
ATBM78x_STATUS ATBM78xScanSignals(u32 tuner_khz);
u32 ATBM78xAddChannel(u32 tuner_khz);
ATBM78x_STATUS ATBM78xDvbSxBlindScanOneChannel(u32 center_khz, u32 symbol_rate_k, u8 *new_channel);
ATBM78x_STATUS ATBM78xDvbSxBlindScanPreCheckSignal(u32 symbol_rate_hz, u8 *fec_lock, u8 *signal);
ATBM78x_STATUS ATBM78xDvbSxBlindScanCheckAgain(u32 center_khz, u8 *new_channel);
ATBM78x_STATUS ATBM78xDvbSxBlindScanProcess(void);
u32 ATBM78xGetDvbSxBlindScanProcessRatio(void);
u8 ATBM78xDvbSxBlindCompletedFlag(void);
u32 ATBM78xGetDvbSxScanLockChannelNumber(void);
/* Defaults, replaced by the stored transponder for an index below the count. */
ATBM78x_STATUS ATBM78xGetDvbSxBlindScanResult(stATBM78xDvbSxChannel *channel, u32 index);
ATBM78x_STATUS ATBM78xDvbSxBlindScanVerifyChannel(u32 center_khz, u8 *exists);

/* DVB-C2 (nothing in this driver calls it; the chip layer is complete). */
typedef enum {
	DVBC2_GI_1_128 = 0,
	DVBC2_GI_1_64 = 1,
	DVBC2_GI_UNKNOWN = 2,
} DVBC2_GI_TYPE;

#define ATBM78x_C2_DSLICES_MAX 255
#define ATBM78x_C2_NOTCHES_MAX 15
#define ATBM78x_C2_PLPS_MAX 255

typedef struct {
	u8 DSLICE_ID;
	u16 DSLICE_TUNE_POS;
	s16 DSLICE_OFFSET_LEFT;
	s16 DSLICE_OFFSET_RIGHT;
	u8 DSLICE_TI_DEPTH;
	BOOL DSLICE_TYPE;
	BOOL FEC_HEADER_TYPE;
	BOOL DSLICE_CONST_CONF;
	BOOL DSLICE_LEFT_NOTCH;
	u8 DSLICE_NUM_PLP;
	u8 RESERVED_2;
} DsliceInfo_t;

typedef struct {
	u16 NOTCH_START;
	u16 NOTCH_WIDTH;
	u8 RESERVED_3;
} NumNotchInfo_t;

typedef struct {
	u8 DSLICE_ID;
	u8 PLP_ID;
	BOOL PLP_BUNDLED;
	u8 PLP_TYPE; /* 0 common, 1 grouped data, 2 normal data */
	u8 PLP_PAYLOAD_TYPE;
	u8 PLP_GROUP_ID;
	u16 PLP_START;
	BOOL PLP_FEC_TYPE;
	u8 PLP_MOD;
	u8 PLP_COD;
	BOOL PSI_SI_REPROCESSING;
	u16 transport_stream_id;
	u16 original_network_id;
	u8 RESERVED_1;
} DsliceNumPlp_t;

typedef struct {
	u16 NETWORK_ID;
	u16 C2_SYSTEM_ID;
	u32 START_FREQUENCY; /* 24 bits */
	u16 C2_BANDWIDTH;
	u8 GUARD_INTERVAL; /* DVBC2_GI_TYPE */
	u16 C2_FRAME_LENGTH;
	u8 L1_PART2_CHANGE_COUNTER;
	u8 NUM_DSLICE;
	u8 NUM_NOTCH; /* records stored: at most 15 */
	DsliceInfo_t DsliceList[ATBM78x_C2_DSLICES_MAX];
	NumNotchInfo_t NumNotchList[ATBM78x_C2_NOTCHES_MAX];
	BOOL RESERVED_TONE;
	u16 RESERVED_4;
} L1SigPart2Data_t;

/* The last complete parse, and its PLP records. */
extern L1SigPart2Data_t L1SigPart2Data;
extern DsliceNumPlp_t DsliceNumPLPList[ATBM78x_C2_PLPS_MAX];
extern u32 u32DsliceNumPLPCount;
extern BOOL blDVBC2SymbolRateAutoDetected;

ATBM78x_STATUS ATBM78xSetDVBCxMode(u32 bandwidth_khz, u32 frequency_khz);
ATBM78x_STATUS ATBM78xDVBCxModeDetected(u8 *mode);
ATBM78x_STATUS ATBM78xDVBC2ChannelLockCheck(u8 *lock);
ATBM78x_STATUS ATBM78xDVBC2L1ReadInit(void);
u8 ATBM78xDVBC2L1RegReadyCheck(void);
u8 ATBM78xDVBC2L1RegErrorCheck(void);
/* One field of n (1..32) bits from the L1-part2 byte queue; -1 on overflow. */
u32 ATBM78xDVBC2L1ReadBits(u8 n);
/*
 * The L1-part2 signalling: the number of PLP records read, or -1 (decoder not
 * done, decode error, a failed access, or more than 255 PLP records). The
 * last complete parse stays in L1SigPart2Data until a new one completes.
 */
int ATBM78xDVBC2L1DataParse(void);
ATBM78x_STATUS ATBM78xDVBC2SwitchPLPDsliceAutoMode(u8 on);
ATBM78x_STATUS ATBM78xDVBC2SetDsliceID(u8 id);
ATBM78x_STATUS ATBM78xDVBC2SetPLPID(u8 id);
u8 ATBM78xDVBC2GetDsliceId(void);
u8 ATBM78xDVBC2GetPLPId(void);
u16 ATBM78xDVBC2GetBandWidth(void);
ATBM78x_STATUS ATBM78xDVBC2GetDataSliceTunePosKHz(u32 start, s32 tune_pos, u8 guard_interval, s32 *khz);
ATBM78x_STATUS ATBM78xDVBC2GetDataSliceTuneOffset(u32 start, s32 tune_pos, u8 guard_interval, s32 *khz);
ATBM78x_STATUS ATBM78xDVBC2GetSNR(u32 *snr_x10);
ATBM78x_STATUS ATBM78xDVBC2GetPreBCHBER(u32 *ber);
ATBM78x_STATUS ATBM78xGetDVBC2PostBCHBlockER(u32 *ber);
ATBM78x_STATUS ATBM78xDVBC2GetSampleOffsetPPM(s32 *ppm);
/* Not built: no formula is known for it; fails with 0 and a log line. */
ATBM78x_STATUS ATBM78xDVBC2GetCarrierOffset(s32 *cfo_khz);

/* Cable blind scan (one manager; DVB-C only; nothing in this driver calls it). */
typedef enum {
	ATBM78x_BLINDSCAN_STATE_IDLE = 0,
	ATBM78x_BLINDSCAN_STATE_SCANNING = 1,
} ATBM78x_BlindScan_State_e;

typedef enum {
	ATBM78x_BLINDSCAN_MODE_1 = 0, /* frequency list */
	ATBM78x_BLINDSCAN_MODE_2 = 1, /* frequency range */
} ATBM78x_BlindScan_Mode_e;

#define ATBM78x_DVBC_SCAN_LIST_MAX 256
#define ATBM78x_DVBC_DEFAULT_FREQS 99

typedef struct {
	u32 FrequencyKHz[ATBM78x_DVBC_SCAN_LIST_MAX];
	u32 Num;
} ATBM78xDVBCxBlindScanMode1Para_t;

typedef struct {
	u32 StartFrequencyKHz;
	u32 EndFrequencyKHz;
	u32 FrequencyStepKHz;
} ATBM78xDVBCxBlindScanMode2Para_t;

typedef struct {
	ATBM78x_BlindScan_Mode_e ScanMode;
	u32 BandWidthKHz;
	union {
		ATBM78xDVBCxBlindScanMode1Para_t Mode1;
		ATBM78xDVBCxBlindScanMode2Para_t Mode2;
	} param;
	ATBM78x_STATUS (*pFuncTunerSetFrequency)(u32 frequency_khz, u32 bandwidth_khz);
	ATBM78x_STATUS (*pFuncTunerLockStatus)(u8 *lock);
} ATBM78xDVBCxBlindScan_t;

typedef struct {
	u32 FrequencyKHz;
} ATBM78xDVBCxBlindScanResult_t;

typedef struct {
	ATBM78x_BlindScan_State_e ScanState;
	u32 ScanAbort;
	u32 TunerLockTimeMs;
	u32 UserBufferNum;
	u32 CurScanIndex;
	u32 CurScanFreq;
	u32 ScanBlock; /* 1: run to completion; else time-sliced */
	u32 ScanStartTime; /* ms */
	u32 ScanInCall; /* a scan call runs now */
	ATBM78xDVBCxBlindScan_t StartParam;
} ATBM78xDVBCxBlindScanMgr_t;

extern ATBM78xDVBCxBlindScanMgr_t BlindScanMgr;
extern const u32 DefaultFreqList[ATBM78x_DVBC_DEFAULT_FREQS];

ATBM78x_STATUS ATBM78xDVBCxBlindScanInit(const ATBM78xDVBCxBlindScan_t *request, u32 scan_block);
ATBM78x_STATUS ATBM78xDVBCxBlindScan(ATBM78xDVBCxBlindScanResult_t *results, u32 *count);
ATBM78x_STATUS ATBM78xDVBCxBlindScanStop(void);
ATBM78x_BlindScan_State_e ATBM78xDVBCxBlindScanStateGet(void);
u32 ATBM78xDVBCxBlindScanProgressGet(void);
ATBM78x_STATUS ATBM78xDVBCxBlindScanDVBCTuneFreq(u32 frequency_khz, u32 bandwidth_khz, u8 *lock);
ATBM78x_STATUS ATBM78xDVBCFreqDetect(u32 base_khz, u32 *real_khz);
ATBM78x_STATUS SetDVBCTunerTuneFrequency(u32 frequency_khz, u32 bandwidth_khz);
ATBM78x_STATUS SiLabTunerLockStatus(u8 *lock);

/* Terrestrial layer. */
#define ATBM78x_DVBTX_MODE_DVBT 2
#define ATBM78x_DVBTX_MODE_DVBT2 3

typedef struct {
	u32 DvbtFFTMode;
	u32 DvbtGuardInterval;
	u32 DvbtConstellation; /* QPSK 0, 16QAM 1, 64QAM 2, unknown 3 */
	u32 DvbtHpCodeRate;
	u32 DvbtLpCodeRate;
	u32 DvbtHierarchy;
	u32 DvbtProfile;
	u8 DvbtIQSwap;
	u16 DvbtCellId;
} ATBM78x_DVBT_PARAMS;

typedef struct {
	u32 Dvbt2FFTMode;
	u32 Dvbt2BandwidthExt;
	u32 Dvbt2GuardInterval;
	u32 Dvbt2PilotPattern;
	u32 Dvbt2SisoMiso;
	u32 Dvbt2Version;
	u32 Dvbt2BaseOrLiteType;
	u16 Dvbt2CellId;
	u16 Dvbt2NetworkId;
	u16 Dvbt2T2SystemId;
	u8 u8FefType;
	u32 u32FefLength;
	u8 u8FefInterval;
	u8 Dvbt2IQSwap;
	u8 u8DataPlpNumber;
	u8 u8DataPlpIdArray[255];
	u8 u8ActivePlpId;
	u32 Dvbt2DataPLPType;
	u32 Dvbt2PayloadType;
	u32 Dvbt2Constellation; /* QPSK 0, 16QAM 1, 64QAM 2, 256QAM 3 */
	u32 Dvbt2CodeRate;
	u8 u8ConstellationRotation;
	u32 Dvbt2FecLengthType;
	u32 Dvbt2IssyType;
	u32 Dvbt2StreamType;
} ATBM78x_DVBT2_PARAMS;

typedef struct {
	u8 DVBTxType; /* 2 DVB-T, 3 DVB-T2 */
	ATBM78x_DVBT_PARAMS DvbtSignalParams;
	ATBM78x_DVBT2_PARAMS Dvbt2SignalParams;
} ATBM78x_DVB_T_T2_SIGNAL_PARAMS;

ATBM78x_STATUS ATBM78xSetDVBTxMode(u32 bandwidth_khz);
ATBM78x_STATUS ATBM78xSetDVBTxScanMode(u32 bandwidth_khz);
ATBM78x_STATUS ATBM78xSetDVBT2BaseProfile(void);
ATBM78x_STATUS ATBM78xSetDVBT2LiteProfile(void);
ATBM78x_STATUS ATBM78xSetDVBT2BaseAndLiteProfile(void);
ATBM78x_STATUS ATBM78xDVBTxChannelLockCheckForManual(u8 *lock);
ATBM78x_STATUS ATBM78xDVBTxSignalSyncLockFlag(u8 *flag);
ATBM78x_STATUS ATBM78xDVBTxSignalParamsLockFlag(u8 *flag);
ATBM78x_STATUS ATBM78xDVBTxScanSignalNerverLockStart(void);
ATBM78x_STATUS ATBM78xDVBTxScanSignalCheckLockFlag(u8 *never_lock, u8 *fec_lock);
ATBM78x_STATUS ATBM78xGetDVBTxCellID(u16 *cell_id);
ATBM78x_STATUS ATBM78xSetDefaultParamsT2(ATBM78x_DVBT2_PARAMS *params);
ATBM78x_STATUS ATBM78xPrintSignalParamsT(const ATBM78x_DVBT_PARAMS *params);
ATBM78x_STATUS ATBM78xPrintSignalParamsT2(const ATBM78x_DVBT2_PARAMS *params);
ATBM78x_STATUS ATBM78xPrintSignalParamsDVBTx(ATBM78x_DVB_T_T2_SIGNAL_PARAMS *params);
ATBM78x_STATUS ATBM78xSetHierarchyLpT(void);
ATBM78x_STATUS ATBM78xSetDefaultHierarchyHpT(void);
ATBM78x_STATUS ATBM78xSetDVBT2BerTestOnOff(u8 on);
ATBM78x_STATUS ATBM78xSetAutoPLPT2(void);
ATBM78x_STATUS ATBM78xSetDVBT2DisablePLPDecode(void);
ATBM78x_STATUS ATBM78xSetDVBT2EnablePLPDecode(void);
ATBM78x_STATUS ATBM78xSetPLPForMultiPLPDVBT2(u8 plp_id);
ATBM78x_STATUS ATBM78xDVBTxSignalParamsLockCheck(u8 *lock);
ATBM78x_STATUS ATBM78xDVBTxModeDetected(u8 *mode);
ATBM78x_STATUS ATBM78xDVBTxChannelLockCheck(u8 *lock);
ATBM78x_STATUS ATBM78xGetSignalParamsT(ATBM78x_DVBT_PARAMS *params);
ATBM78x_STATUS ATBM78xGetSignalParamsT2(ATBM78x_DVBT2_PARAMS *params);
ATBM78x_STATUS ATBM78xGetDVBTCFO(s32 *cfo_khz);
ATBM78x_STATUS ATBM78xGetDVBT2CFO(s32 *cfo_khz);
ATBM78x_STATUS ATBM78xGetDVBTxSNR(u32 *snr_x10);
ATBM78x_STATUS ATBM78xGetDVBTxBER(u32 *ber);
ATBM78x_STATUS ATBM78xGetDVBTxPER(u32 *per);
ATBM78x_STATUS ATBM78xGetDVBTxPENum(u32 *errors);
ATBM78x_STATUS ATBM78xDVBTxSignalQuality(u8 *sqi);
ATBM78x_STATUS ATBM78xGetDVBTxSignalStrength(u8 *ssi, s8 rssi_dbm);
ATBM78x_STATUS ATBM78xGetDVBTSNR(u32 *snr_x10);
ATBM78x_STATUS ATBM78xGetDVBT2SNR(u32 *snr_x10);
ATBM78x_STATUS ATBM78xGetDVBTBER(u32 *ber);
ATBM78x_STATUS ATBM78xGetDVBT2BER(u32 *ber);
ATBM78x_STATUS ATBM78xGetDVBTPER(u32 *per);
ATBM78x_STATUS ATBM78xGetDVBT2PostBCHBlockER(u32 *per);
ATBM78x_STATUS ATBM78xGetDVBTPENum(u32 *count);
ATBM78x_STATUS ATBM78xGetDVBT2PostBCHBlockENum(u32 *count);
ATBM78x_STATUS ATBM78xSetDVBTBerPerWindow(u32 period_ms);
ATBM78x_STATUS ATBM78xSetDVBT2BerPerWindow(u32 period_ms);
ATBM78x_STATUS ATBM78xUpdateDVBTxBerPerWinWithPeroid(u32 period_ms);
ATBM78x_STATUS ATBM78xGetDVBTxCarrierOffset(s32 *cfo_khz);
ATBM78x_STATUS ATBM78xGetDVBTSampleOffsetPPM(s32 *ppm);
ATBM78x_STATUS ATBM78xGetDVBT2SampleOffsetPPM(s32 *ppm);
ATBM78x_STATUS ATBM78xGetDVBTxSampleOffsetPPM(s32 *ppm);
ATBM78x_STATUS ATBM78xGetDVBTSigalQuality(u8 *sqi);
ATBM78x_STATUS ATBM78xGetDVBT2SignalQuality(u8 *sqi);
ATBM78x_STATUS ATBM78xGetTxRSSIdBm(s8 *dbm);
s32 ATBM78xFineCfoPart(s32 f); /* trunc(f x 1000 / (4096 pi)) */

/*
 * The front-end filter: 31 coefficients per row, rows 0/1 1.7 MHz, 2/3 5 MHz,
 * 4/5 6 MHz, 6/7 7 MHz, 8/9 8 MHz (even rows for a 24 MHz clock). Rows without
 * chip data are marked absent; a set-up that needs one is refused.
 */
#define ATBM78x_FILTER_ROWS 10
#define ATBM78x_FILTER_TAPS 31
typedef struct {
	bool present;
	s16 coefficient[ATBM78x_FILTER_TAPS];
} stATBM78xFilterRow;
extern const stATBM78xFilterRow *gpATBM78xBandWidthFilter; /* ATBM78x_FILTER_ROWS rows */

ATBM78x_STATUS ATBM78xSetFreqAndRateRatio(stATBM78xDvbConfig *config);
/* The filter row the set-up writes, or -1 when it writes none. */
int ATBM78xBandWidthFilterRow(const stATBM78xDvbConfig *config, u8 chip_id);
ATBM78x_STATUS ATBM78xSetBandWidthPara(stATBM78xDvbConfig *config);
ATBM78x_STATUS ATBM78xSwapIQ(u8 swap);
ATBM78x_STATUS ATBM78xSetADC(u8 value);

/* Cable layer. */
ATBM78x_STATUS ATBM78xSetDVBCMode(ATBM78x_DVBC_MODE_TYPE mode);
ATBM78x_STATUS ATBM78xDVBCSet(stATBM78xDvbConfig *config);
ATBM78x_STATUS ATBM78xDVBCSetCarrier(u32 clock_khz, u32 symbol_rate_k);
ATBM78x_STATUS ATBM78xDVBCSetSymbolRate(u32 clock_khz, u32 symbol_rate_k);
ATBM78x_STATUS ATBM78xDVBCSetQAM(void);
ATBM78x_STATUS ATBM78xDVBCSyncLockFlag(u8 *lock);
ATBM78x_STATUS ATBM78xGetDVBCSpectrum(u8 *inverted);
ATBM78x_STATUS ATBM78xUpdateDVBCBerPerWinWithPeroid(u32 period_ms);
ATBM78x_STATUS ATBM78xGetDvbCRSSIdBm(s32 *dbm);
ATBM78x_STATUS ATBM78xDVBCChannelLockCheck(u8 *lock);
ATBM78x_STATUS ATBM78xGetDVBCCarrierOffset(s32 *cfo_khz);
ATBM78x_STATUS ATBM78xGetDVBCQAM(u8 *qam);
ATBM78x_STATUS ATBM78xGetDVBCSymbolRate(u32 *symbol_rate_kbd);
ATBM78x_STATUS ATBM78xGetDVBCSNR(s32 *snr_x10);
ATBM78x_STATUS ATBM78xGetDVBCSignalQuality(u8 *sqi);
ATBM78x_STATUS ATBM78xGetDVBCBER(u32 *ber);
ATBM78x_STATUS ATBM78xGetDVBCPER(u32 *per);
ATBM78x_STATUS ATBM78xGetDVBCPENum(u32 *errors);
ATBM78x_STATUS ATBM78xDVBCPerOptProcess(void);

/* FEC lock of the running standard, and the checks across standards. */
ATBM78x_STATUS ATBM78xFECLockFlag(u8 *lock);
ATBM78x_STATUS ATBM78xDynamicCheckProcess(void);
ATBM78x_STATUS ATBM78xCheckSDKPortForFAE(void);

#ifdef __cplusplus
}
#endif
#endif
