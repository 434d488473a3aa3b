object Form1: TForm1
  Left = 1383
  Top = 441
  BorderIcons = [biSystemMenu]
  BorderStyle = bsSingle
  Caption = 'Varnica - Upgrade Utility'
  ClientHeight = 164
  ClientWidth = 554
  Color = clBtnFace
  Font.Charset = DEFAULT_CHARSET
  Font.Color = clWindowText
  Font.Height = -11
  Font.Name = 'MS Sans Serif'
  Font.Style = []
  Icon = MAINICON
  OldCreateOrder = False
  PixelsPerInch = 96
  TextHeight = 13
  object UPG_Timer: TTimer
    Interval = 100
    OnTimer = UPG_TimerTimer
    Left = 508
    Top = 8
  end
end
