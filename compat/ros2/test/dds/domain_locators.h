/* The locators of a DDS domain, read from the domain's own state, which only C can include. */
#ifndef DDS_TEST_DOMAIN_LOCATORS_H
#define DDS_TEST_DOMAIN_LOCATORS_H

#include <dds/ddsi/ddsi_sertype.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DDS_TEST_MAX_INTERFACES 8

struct dds_test_domain_locators {
  char meta_unicast[16]; /* dotted IPv4 */
  char default_unicast[16];
  int interface_count;
  char interfaces[DDS_TEST_MAX_INTERFACES][16];
  int multicast_allowed;
};

/* `registered` is a sertype of a topic of the domain's participant. */
void dds_test_read_domain_locators(const struct ddsi_sertype* registered,
                                   struct dds_test_domain_locators* out);

#ifdef __cplusplus
}
#endif

#endif
