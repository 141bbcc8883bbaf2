/* The plug-in interface must stay plain C: this file compiles it as C99
 * with every warning turned into an error. */
#include "Sdk/VelkarnPluginSdk.h"

#include <stddef.h>

/* A handler with exactly the callback types of the interface. */
static VelkarnPluginErrorCode AnswerNothing(VelkarnPluginRestOutput* output, const char* uri,
                                            const VelkarnPluginHttpRequest* request)
{
  (void)output;
  (void)uri;
  return request->method == VelkarnPluginHttpMethod_Get ? VelkarnPluginErrorCode_Success
                                                        : VelkarnPluginErrorCode_BadRequest;
}

int main(void)
{
  _VelkarnPluginRegisterRoute route;
  route.pathRegularExpression = "/c";
  route.callback = AnswerNothing;
  return (route.callback != NULL && sizeof(VelkarnPluginMemoryBuffer) >= sizeof(void*)) ? 0 : 1;
}
