// Without a registered type library (natively there never is one) the
// IDispatch methods fail with the lookup's error, while calls through the
// interface itself work.
#include "ComTestUtil.h"

namespace {

TEST(ClientUnregistered, IDispatchFailsWithTheLookupErrorWhileTheInterfaceWorks)
{
    CFakeFtpServer srv({fake::Send(kGreeting), fake::Reply("NOOP", "200 ok\r\n")});
    CRef<IFtpClientEx> client = ConnectedClient(srv);

    ITypeInfo* pTypeInfo = reinterpret_cast<ITypeInfo*>(&pTypeInfo);
    EXPECT_EQ(client->GetTypeInfo(0, 0, &pTypeInfo), TYPE_E_LIBNOTREGISTERED);
    EXPECT_EQ(pTypeInfo, nullptr);
    EXPECT_EQ(client->GetTypeInfo(1, 0, &pTypeInfo), DISP_E_BADINDEX);
    EXPECT_EQ(client->GetTypeInfo(0, 0, nullptr), E_POINTER);

    CBstr name = MakeBstr("NoOperation");
    LPOLESTR apszNames[] = {name.Get()};
    DISPID dispid = 17;
    const IID iidNull = {};
    EXPECT_EQ(client->GetIDsOfNames(iidNull, apszNames, 1, 0, &dispid), TYPE_E_LIBNOTREGISTERED);
    DISPPARAMS params = {};
    EXPECT_EQ(client->Invoke(0x60020010, iidNull, 0, 1, &params, nullptr, nullptr, nullptr),
              TYPE_E_LIBNOTREGISTERED);

    int nRes = 0;
    EXPECT_EQ(client->NoOperation(&nRes), S_OK);
    EXPECT_EQ(nRes, 200);
}

}  // namespace
