/*
 * Follows a registered sertype to its domain's state and copies the addresses and the multicast
 * setting into plain buffers.
 */
#include "domain_locators.h"

#include <dds/ddsi/ddsi_domaingv.h>
#include <stdio.h>

static void format_ipv4(const ddsi_locator_t* locator, char out[16]) {
  const unsigned char* a = locator->address + 12; /* IPv4 sits in the last four bytes */
  snprintf(out, 16, "%u.%u.%u.%u", a[0], a[1], a[2], a[3]);
}

void dds_test_read_domain_locators(const struct ddsi_sertype* registered,
                                   struct dds_test_domain_locators* out) {
  const struct ddsi_domaingv* gv = ddsrt_atomic_ldvoidp(&registered->gv);
  format_ipv4(&gv->loc_meta_uc, out->meta_unicast);
  format_ipv4(&gv->loc_default_uc, out->default_unicast);
  out->interface_count = 0;
  /* Interfaces past the eighth are left out, which keeps the writes inside the array. */
  for (int i = 0; i < gv->n_interfaces && i < DDS_TEST_MAX_INTERFACES; i++) {
    format_ipv4(&gv->interfaces[i].loc, out->interfaces[out->interface_count++]);
  }
  out->multicast_allowed = gv->config.allowMulticast != 0;
}
