' Events in VBScript under WSH: WScript.CreateObject with a prefix binds the
' script's Sub prefix_Event procedures to the object's events. (Wine's
' script host cannot bind them; this file is shown by docs/hosts.md, not
' run by the tests.)
'
'   cscript //nologo events.vbs HOST[:PORT] USER REMOTE-FILE LOCAL-FILE   (password in FTP_PASSWORD)
' [events]
Set ftp = WScript.CreateObject("FtpClient.FtpClient", "ftp_")

Sub ftp_ReplyReceived(Code, Text)
    WScript.Echo "< " & Text
End Sub

Sub ftp_Progress(BytesDone, BytesTotal, Percent, Cancel)
    WScript.Echo Percent & "%"
End Sub
' [/events]

Dim res
Set args = WScript.Arguments
password = CreateObject("WScript.Shell").Environment("PROCESS")("FTP_PASSWORD")
ftp.Passive = True
ftp.Connect args(0), res
ftp.Login args(1), password, res
ftp.GetFile args(2), args(3), res
WScript.Echo "GetFile: " & res & " " & ftp.LastReplyText
ftp.Disconnect
