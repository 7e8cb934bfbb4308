// The handlers of the factory data commands: the key-value store, IMEI and addresses, tx
// data, product data and the phase-check record, file transfer, eFuse, the modem database
// and the MMI result files. Each answers the PC itself.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "diag/eng_diag_answer.h"

// Code 1: the IMEIs and addresses of the calibration NV record.
void eng_diag_btwifiimei(const diag_req& r);
// Code 2: the factory-mode switch.
void eng_diag_factorymode(const diag_req& r);
// Code 12: the stored integers.
void eng_diag_int_table(const diag_req& r);
// The misc-data partition from offset 0: 0 success, 1 failure.
int eng_read_productnvdata(uint8_t* buffer, size_t n);
int eng_write_productnvdata(const uint8_t* data, size_t n);
// The misc-data partition at any offset: 0 success, 1 failure.
int eng_miscdata_rw(bool write, off_t at, uint8_t* buf, size_t n);
// Code 10: product data; code 11: the phase-check record.
void eng_diag_productdata(const diag_req& r);
void eng_diag_phasecheck(const diag_req& r);

// Makes the missing MMI result files from "/system/etc/PCBA.conf" and "BBAT.conf".
int eng_init_test_file();
// Codes 60 and 61: an MMI result file to and from the PC.
void eng_diag_mmi_read(const diag_req& r);
void eng_diag_mmi_write(const diag_req& r);

// Code 14: file transfer.
void eng_diag_file_transfer(const diag_req& r);

// Codes 31 to 36: eFuse blocks, the UID, the hash, the public key and secure boot.
void eng_diag_read_efuse(const diag_req& r);
void eng_diag_read_uid(const diag_req& r);
void eng_diag_write_efuse_hash(const diag_req& r);
void eng_diag_read_public_key(const diag_req& r);
void eng_diag_secure_boot_enable(const diag_req& r);
void eng_diag_read_secure_boot(const diag_req& r);

// Codes 43 and 44: the modem database's SHA-1 and its content.
void eng_diag_modem_db_attr(const diag_req& r);
void eng_diag_modem_db_read(const diag_req& r);

// Codes 5 and 6: ADC and fuel gauge; code 16: the backlight.
void eng_diag_fgu_adc_hdlr(const diag_req& r);
void eng_diag_backlight(const diag_req& r);

// Codes 17 and 18: tx data and extended tx data.
void eng_diag_txdata(const diag_req& r);
void eng_diag_txdata_ext(const diag_req& r);
