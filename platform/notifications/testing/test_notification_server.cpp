#include "platform/notifications/testing/test_notification_server.h"
